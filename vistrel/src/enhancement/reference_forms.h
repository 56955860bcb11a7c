#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"

// The straightforward forms of the enhancement steps that the library runs in a faster but
// bit-identical way: one OpenCV call per step over the whole image, on the caller's thread.
// Exported (though not installed) so that the tests and benchmarks can hold the fast forms
// against them.

// gaussian_filter as a single cv::sepFilter2D call over the whole image.
VISTREL_EXPORT cv::Mat gaussian_filter_reference(const cv::Mat& image, int ksize, float sigma);

// enhance_image as a sequence of whole-image operations, built on the reference blur.
VISTREL_EXPORT cv::Mat enhance_image_reference(const cv::Mat& image,
                                               const std::vector<float>& sigmas);
