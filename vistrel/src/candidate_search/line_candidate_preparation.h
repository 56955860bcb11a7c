#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Side of the central square (pixels) whose segments filter_lines_by_rectangle drops.
constexpr int kCentralSquareSide = 100;

// The central square of an image of `size`: its corner ((width - 100) / 2, (height - 100) / 2)
// by truncating division, so it may reach beyond a small image (not clipped).
cv::Rect central_square(const cv::Size& size);

}  // namespace vistrel
