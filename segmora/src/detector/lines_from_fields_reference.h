#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/lines_from_fields.h"

// lines_from_fields and detector_fields in their straightforward form, kept to hold the
// optimised ones against: same arguments, same results, same errors.
std::vector<cv::Vec4f> lines_from_fields_reference(
    const cv::Mat& image, const cv::Mat& distance_field, const cv::Mat& line_level,
    const std::string& mode, float gradnorm_threshold, bool nfa_on_image_gradient);
DetectorFields detector_fields_reference(const cv::Mat& image, const cv::Mat& distance_field,
                                         const cv::Mat& line_level, float gradnorm_threshold);
