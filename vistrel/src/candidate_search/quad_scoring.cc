// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

std::tuple<float, float, float, float, float, float, float> Transformation::quad_line_scoring_function(const std::vector<cv::Vec4f>&, const cv::Point2f&) const {
  throw std::logic_error("not implemented");
}

std::vector<int> Transformation::choose_best_quad(const std::vector<ScoredCandidate>&, int, const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

