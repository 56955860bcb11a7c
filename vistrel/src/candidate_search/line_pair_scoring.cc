// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

std::tuple<float, float, float, float> Transformation::line_pair_scoring_function(const cv::Vec4f&, const cv::Vec4f&, const std::string&, const cv::Point2f&) const {
  throw std::logic_error("not implemented");
}

std::vector<std::vector<cv::Vec4f>> Transformation::choose_best_pair(const std::vector<ScoredCandidate>&, int, const std::vector<float>&) const {
  throw std::logic_error("not implemented");
}

std::vector<std::vector<int>> Transformation::rank_columns(const std::vector<std::vector<float>>&) const {
  throw std::logic_error("not implemented");
}

