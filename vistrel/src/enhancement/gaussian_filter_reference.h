#pragma once

#include <opencv2/core.hpp>

// The straightforward form of gaussian_filter, kept apart from the library to prove the
// fast one. Built into the test-only vistrel_reference library, never into libvistrel.so.

namespace vistrel {

// gaussian_filter as a single cv::sepFilter2D call over the whole image.
cv::Mat gaussian_filter_reference(const cv::Mat& image, int ksize, float sigma);

}  // namespace vistrel
