#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"

// Retinex-type illumination and colour enhancement, applied to a photo before line
// detection. All functions are whole-image operations without state.

// Evens out the illumination of an 8-bit 3-channel image (any channel order, kept) with a
// multi-scale retinex over the Gaussian standard deviations `sigmas` (pixels); every
// channel of a pixel is multiplied by one common gain, so chromaticity survives.
// Throws cv::Exception for an empty image, one that is not CV_8UC3, or an empty list.
VISTREL_EXPORT cv::Mat enhance_image(const cv::Mat& image, const std::vector<float>& sigmas);

// Averaged single-scale retinex of a CV_32FC1 intensity, normalised to CV_8UC1 0 ... 255.
VISTREL_EXPORT cv::Mat multi_scale_retinex(const cv::Mat& intensity,
                                           const std::vector<float>& sigmas);

// log10(I) - log10(G * I + 1) for a CV_32FC1 intensity I and a Gaussian G of `sigma`.
VISTREL_EXPORT cv::Mat single_scale_retinex(const cv::Mat& intensity, float sigma);

// Gaussian blur with BORDER_REFLECT_101, applied as two 1-D passes of the same kernel.
// ksize 0 derives the size from sigma: (sigma - 0.8) / 0.15 + 2, truncated; sigmas below
// 0.8, where that rule gives less than 1, use the smallest odd size that is at least 1.
// Throws cv::Exception when sigma is NaN or so large that the derived size exceeds int.
VISTREL_EXPORT cv::Mat gaussian_filter(const cv::Mat& image, int ksize, float sigma);

// Stretches each plane of an 8-bit 1- or 3-channel image between its 1 % and 99 % points.
VISTREL_EXPORT cv::Mat color_balance(const cv::Mat& image);
