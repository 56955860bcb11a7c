// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

std::vector<cv::Vec4f> Transformation::found_lines_to_extended_quad(const std::vector<cv::Vec4f>&) const {
  throw std::logic_error("not implemented");
}

