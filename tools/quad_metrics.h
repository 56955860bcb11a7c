#pragma once

#include <array>

#include <opencv2/core.hpp>

// Measures of a located board outline against the true one.
namespace vistrel_tools {

// Corners TL, TR, BR, BL in photo pixels.
using Quad = std::array<cv::Point2f, 4>;

// Intersection over union of two quadrilaterals: exact when both are convex; otherwise
// (self-intersecting outlines included) rasterised with 1/16-pixel vertex precision on a
// canvas covering both, clipped to the photo extended by its own size on every side so that
// a wild outline stays cheap.
double quad_iou(const Quad& a, const Quad& b, const cv::Size& photo);

// The largest distance between corresponding corners, divided by the mean length of the
// true quadrilateral's two diagonals; infinity for a degenerate truth.
double largest_corner_error(const Quad& found, const Quad& truth);

}  // namespace vistrel_tools
