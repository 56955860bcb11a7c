#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The straightforward form of enhance_image, kept apart from the library to prove the fast
// one: one whole-image OpenCV operation per step, on the caller's thread. Built into the
// test-only vistrel_reference library, never into libvistrel.so.

namespace vistrel {

// enhance_image as a sequence of whole-image operations, built on gaussian_filter_reference.
cv::Mat enhance_image_reference(const cv::Mat& image, const std::vector<float>& sigmas);

}  // namespace vistrel
