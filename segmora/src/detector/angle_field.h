#pragma once

#include <opencv2/core.hpp>

// Level-line angle field for the segment detector from the predicted normal angle (line
// angle minus pi/2, meaningful modulo pi), its sense taken from the gradient of `image`.
// Returns CV_64F radians in [0, 2pi); with `mark_border`, row 0 and column 0 hold
// ANGLE_UNDEFINED. `normal_angle` is CV_32F or CV_64F of the image's size; a size mismatch
// throws the image library's error. Inputs are not modified. lines_from_fields does not build
// the whole field: it takes the same angle pixel by pixel where it needs one
// (gradient_angle_at, aligned_normal_angle, level_line_angle_of, below).
cv::Mat prepare_angle_field(const cv::Mat& normal_angle, const cv::Mat& image, bool mark_border);

// The normal angle folded into [0, pi), or that minus pi, whichever lies nearer (over the
// full turn) to the image gradient angle; CV_32F in [-pi, pi).
cv::Mat align_to_image_gradient(const cv::Mat& normal_angle, const cv::Mat& image);

// atan2f(gy, gx) of the 7x7 Gaussian-smoothed image (sigma 1), with gx, gy the differences
// along columns and rows over the 2x2 window whose bottom-right pixel is the pixel itself;
// CV_32F in (-pi, pi], y down.
cv::Mat image_gradient_angle(const cv::Mat& image);

// The smoothed image that image_gradient_angle takes its differences from (CV_32F, the
// image's channels), and image_gradient_angle at its pixel (row i, column j): the angle can
// be had pixel by pixel where it is needed.
cv::Mat smoothed_for_gradient(const cv::Mat& image);
float gradient_angle_at(const cv::Mat& blurred, int i, int j);

// prepare_angle_field with the image gradient angle (image_gradient_angle of the image)
// already at hand.
cv::Mat prepare_angle_field_with_gradient(const cv::Mat& theta, const cv::Mat& normal_angle,
                                          bool mark_border);

// One pixel of align_to_image_gradient: the aligned normal angle for the gradient angle
// `theta` and the normal angle `normal`.
float aligned_normal_angle(float theta, float normal);

// One pixel of prepare_angle_field before its widening to double: the level-line angle in
// [0, 2pi] of an aligned normal angle.
float level_line_angle_of(float aligned);
