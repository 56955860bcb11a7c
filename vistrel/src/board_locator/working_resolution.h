#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vistrel {

// Searching a large photo at a smaller working size.

// The size a photo of `size` is searched at: unchanged when max_side is 0 or the long side
// is at most max_side. Otherwise the long side becomes max_side, or, when max_pixels is not
// 0 and that would give more than max_pixels pixels, the largest long side whose size has at
// most max_pixels; the short side keeps the aspect (rounded, at least 1 pixel).
cv::Size working_size(const cv::Size& size, int max_side, std::int64_t max_pixels = 0);

// The photo at `size`, or the photo itself (no copy) when it already is. Shrunk by area
// averaging; while the photo is at least twice the size on both axes and both its sides are
// even, it is first halved by 2 x 2 averages (OpenCV's exact fast path), which costs a
// fraction of the general area averaging over the whole photo.
cv::Mat to_working_size(const cv::Mat& photo, const cv::Size& size);

// Points in pixels of an image of size `from` (pixel centres at integer coordinates) to the
// same places in an image of size `to` that covers the same scene: x -> (x + 0.5) * sx - 0.5
// with sx = to.width / from.width, likewise y.
std::vector<cv::Point2f> rescale_points(const std::vector<cv::Point2f>& points,
                                        const cv::Size& from, const cv::Size& to);

}  // namespace vistrel
