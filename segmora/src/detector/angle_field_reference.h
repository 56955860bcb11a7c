#pragma once

#include <opencv2/core.hpp>

// The angle field steps in their straightforward form, kept to hold the optimised ones
// against: same arguments, same results, same errors.
cv::Mat image_gradient_angle_reference(const cv::Mat& image);
cv::Mat align_to_image_gradient_reference(const cv::Mat& normal_angle, const cv::Mat& image);
cv::Mat prepare_angle_field_reference(const cv::Mat& normal_angle, const cv::Mat& image,
                                      bool mark_border);
