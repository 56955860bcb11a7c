#include "lsd/detect_segments.h"

#include <stdexcept>

std::vector<cv::Vec4f> detect_segments(const cv::Mat&, double, double, double, const cv::Mat&,
                                       const cv::Mat&, bool) {
  throw std::logic_error("detect_segments is not available yet");
}
