#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace vistrel {

// Refining a found outline on the full-resolution photo.
//
// Each side is looked for in a narrow band around its found place: across the band, along
// the side's normal, the photo's grey-level step is strongest where the edge is. Per pixel
// position along the side the strongest step of the side's own polarity whose gradient
// points along the normal is taken (to a fraction of a pixel), a line is fitted to these
// points by weighted least squares with the outliers trimmed, and the fitted sides are
// intersected into new corners. A side whose evidence is too thin keeps its found place.

// Half-width (pixels of the photo) of the band searched around a side found at a working
// size `scale` times smaller than the photo (1 when found at the photo's own size).
float refinement_band(double scale);

// The side a -> b refitted to the edge within `band` pixels of it, returned as the fitted
// line between the points nearest to a and b. False (side untouched) when too few edge
// pixels of one polarity are found or the fit leaves the band. Pixel centres at integer
// coordinates; `photo` is 8-bit BGR.
bool refine_side(const cv::Mat& photo, const cv::Point2f& a, const cv::Point2f& b, float band,
                 cv::Vec4f& side);

struct RefinedCorners {
  std::vector<cv::Point2f> corners;     // BL, TL, TR, BR
  std::array<bool, 4> refined_sides{};  // left, top, right, bottom
};

// Corners BL, TL, TR, BR refined on `photo` (8-bit BGR) with sides searched within `band`
// pixels. A corner between two sides that both kept their place, or one whose new place is
// not the crossing of its two sides near the old one, stays where it was.
RefinedCorners refine_corners(const cv::Mat& photo, const std::vector<cv::Point2f>& corners,
                              float band);

}  // namespace vistrel
