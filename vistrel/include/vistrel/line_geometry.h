#pragma once

#include <opencv2/core.hpp>

#include "vistrel/export.h"

// Segments are (x1, y1, x2, y2) in pixels, x right and y down; a segment runs from its
// first end to its second.

// Length computed in double precision, returned as float.
VISTREL_EXPORT float line_length(const cv::Vec4f& line);

// True when a is strictly longer than b (by line_length): the longest-first order.
VISTREL_EXPORT bool longer_line_first(const cv::Vec4f& a, const cv::Vec4f& b);

// The segment lengthened by `distance` pixels at both ends along its own direction; a
// zero-length segment is stretched along +x.
VISTREL_EXPORT cv::Vec4f extend_line(const cv::Vec4f& line, float distance);

// Intersection of the infinite lines through a and b. Returns false and leaves `point`
// untouched when the lines are parallel (|determinant| < 1e-6).
VISTREL_EXPORT bool intersect_lines(const cv::Vec4f& a, const cv::Vec4f& b, cv::Point2f& point);
