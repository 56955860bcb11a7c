#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Steps of the retinex that the fused enhancement and the straightforward one share.

namespace vistrel {

using Blur = cv::Mat (*)(const cv::Mat& image, int ksize, float sigma);

// Base-10 logarithm of a plane: OpenCV's natural logarithm in float, scaled in double.
cv::Mat log10_of(const cv::Mat& plane);

// log10(I) - log10(blurred + 1): one single-scale retinex from its blurred intensity.
cv::Mat retinex_of_surround(const cv::Mat& intensity, const cv::Mat& blurred);

// multi_scale_retinex with the Gaussian blur `blur`.
cv::Mat multi_scale_retinex_with(const cv::Mat& intensity, const std::vector<float>& sigmas,
                                 Blur blur);

}  // namespace vistrel
