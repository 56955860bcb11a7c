#include <stdexcept>

#include "detector/line_detector_impl.h"

std::vector<cv::Vec4f> LineDetectorImpl::detect(const cv::Mat& /*image*/) {
  throw std::logic_error("LineDetector::detect is not available yet");
}
