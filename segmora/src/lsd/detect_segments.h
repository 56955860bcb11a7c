#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "lsd/angle_undefined.h"

// What detect_segments throws for a supplied field that does not fit the image; a caller
// that needs both fields refuses an empty one in the same words.
inline constexpr char kGradnormMismatch[] =
    "Error: Gradnorm must match image dimensions and be CV_64F";
inline constexpr char kGradangleMismatch[] =
    "Error: Gradangle must match image dimensions and be CV_64F";

// Line segment detector entry. `image` is CV_8UC1 or CV_64FC1; `gradnorm` and `gradangle`
// are optional CV_64FC1 fields of the image's size (level-line angles in radians), used
// only when both are given. Returns (x1, y1, x2, y2) per segment in input pixels, pixel
// centres at integer coordinates. Throws std::runtime_error ("Error: ...") for unusable
// matrices; internal failures end the process with "LSD Error: ...".
std::vector<cv::Vec4f> detect_segments(const cv::Mat& image, double scale, double sigma_scale,
                                       double density_th, const cv::Mat& gradnorm,
                                       const cv::Mat& gradangle, bool nfa_on_image_gradient);
