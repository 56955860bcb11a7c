// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

Transformation::StructOutput Transformation::get_transformation_from_photo(const cv::Mat&) {
  throw std::logic_error("not implemented");
}

std::vector<cv::Vec4f> Transformation::create_detector_lines(cv::Mat&) {
  throw std::logic_error("not implemented");
}

