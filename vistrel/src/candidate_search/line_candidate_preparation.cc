// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

std::vector<cv::Vec4f> Transformation::filter_lines_by_rectangle(const std::vector<cv::Vec4f>&, const cv::Size&) const {
  throw std::logic_error("not implemented");
}

std::vector<cv::Vec4f> Transformation::check_lines_empty_and_orientation(const std::vector<cv::Vec4f>&, const std::string&) const {
  throw std::logic_error("not implemented");
}

std::tuple<std::vector<cv::Vec4f>, std::vector<cv::Vec4f>, std::vector<cv::Vec4f>, std::vector<cv::Vec4f>> Transformation::sort_lines_into_quarts(const std::vector<cv::Vec4f>&, const std::vector<cv::Vec4f>&, const cv::Point2f&) const {
  throw std::logic_error("not implemented");
}

std::vector<cv::Vec4f> Transformation::rank_lines_by_length(const std::vector<cv::Vec4f>&) const {
  throw std::logic_error("not implemented");
}

