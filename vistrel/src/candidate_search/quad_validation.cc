// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

bool Transformation::is_valid_quadrilateral(const std::vector<cv::Vec4f>&) const {
  throw std::logic_error("not implemented");
}

bool Transformation::is_trapezius(const std::vector<float>&, const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

bool Transformation::valid_trapezius_angles(const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

bool Transformation::is_opposite_angles_consistent(const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

bool Transformation::is_opposite_lengths_consistent(const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

bool Transformation::aspect_ratio(const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

