#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Kernel size for a Gaussian of `sigma` (pixels): (sigma - 0.8) / 0.15 + 2 in single
// precision, truncated; 1 where that rule gives less. Throws cv::Exception for NaN and for
// sizes beyond int.
int gaussian_kernel_size(float sigma);

// gaussian_filter with its intermediate plane handed back: `blurred` receives the result and
// `work` the rows-only pass (left untouched when the blur runs as one OpenCV call). The
// enhancement reuses that plane once the blur is done instead of allocating another.
void gaussian_filter_into(const cv::Mat& image, int ksize, float sigma, cv::Mat& work,
                          cv::Mat& blurred);

}  // namespace vistrel
