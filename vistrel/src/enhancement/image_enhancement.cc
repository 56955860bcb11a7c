// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/transformation.h"
#include "vistrel/enhancement.h"

cv::Mat Transformation::increase_contrast(const cv::Mat&, float, float) const {
  throw std::logic_error("not implemented");
}

cv::Mat enhance_image(const cv::Mat&, const std::vector<float>&) {
  throw std::logic_error("not implemented");
}

cv::Mat multi_scale_retinex(const cv::Mat&, const std::vector<float>&) {
  throw std::logic_error("not implemented");
}

cv::Mat single_scale_retinex(const cv::Mat&, float) {
  throw std::logic_error("not implemented");
}

cv::Mat gaussian_filter(const cv::Mat&, int, float) {
  throw std::logic_error("not implemented");
}

cv::Mat color_balance(const cv::Mat&) {
  throw std::logic_error("not implemented");
}

