#pragma once

#include <opencv2/core.hpp>

// gaussian_filter with its intermediate plane handed back: `blurred` receives the result and
// `work` the rows-only pass (left untouched when the single call is taken). The enhancement
// reuses that plane once the blur is done instead of allocating another.
void gaussian_filter_into(const cv::Mat& image, int ksize, float sigma, cv::Mat& work,
                          cv::Mat& blurred);
