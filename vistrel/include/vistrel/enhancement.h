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
// The intensity must be at least 1 everywhere (its logarithm is taken; enhance_image adds
// 1 for this) and `sigmas` must hold one entry or more: neither is checked, and an empty
// list gives an all-zero image.
VISTREL_EXPORT cv::Mat multi_scale_retinex(const cv::Mat& intensity,
                                           const std::vector<float>& sigmas);

// log10(I) - log10(G * I + 1) for a CV_32FC1 intensity I (at least 1 everywhere, not
// checked) and a Gaussian G of `sigma`.
VISTREL_EXPORT cv::Mat single_scale_retinex(const cv::Mat& intensity, float sigma);

// Gaussian blur with BORDER_REFLECT_101, applied as two 1-D passes of the same kernel.
// ksize 0 derives the size from sigma: (sigma - 0.8) / 0.15 + 2, truncated; sigmas below
// 0.8, where that rule gives less than 1, use the smallest odd size that is at least 1.
// Throws cv::Exception when sigma is NaN or so large that the derived size exceeds int.
VISTREL_EXPORT cv::Mat gaussian_filter(const cv::Mat& image, int ksize, float sigma);

// Stretches each plane of an 8-bit 1- or 3-channel image between its 1 % and 99 % points.
// Other channel counts are not checked: such an image is one plane, stretched by the
// points of its first channel.
VISTREL_EXPORT cv::Mat color_balance(const cv::Mat& image);
