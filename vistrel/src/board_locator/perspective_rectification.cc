// Placeholder definitions; replaced by the real operations.
#include <stdexcept>

#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

std::pair<std::vector<cv::Point2f>, std::vector<cv::Point2f>> Transformation::create_src_and_dst(
    const std::vector<cv::Point2f>&) const {
  throw std::logic_error("not implemented");
}

cv::Mat Transformation::unwarp(cv::Mat&, const std::vector<cv::Point2f>&,
                               const std::vector<cv::Point2f>&) const {
  throw std::logic_error("not implemented");
}

cv::Mat Transformation::unwarp_and_crop(cv::Mat&, std::vector<cv::Point2f>&) const {
  throw std::logic_error("not implemented");
}

std::pair<std::vector<cv::Point2f>, cv::Mat> Transformation::unwarp_points(
    const std::vector<cv::Point2f>&, const std::vector<cv::Point2f>&,
    const std::vector<cv::Point2f>&) const {
  throw std::logic_error("not implemented");
}

std::vector<cv::Point2f> Transformation::scale_contour(const std::vector<cv::Point2f>&,
                                                       double) const {
  throw std::logic_error("not implemented");
}
