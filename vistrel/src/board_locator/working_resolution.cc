#include "board_locator/working_resolution.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vistrel {

cv::Size working_size(const cv::Size& size, int max_side) {
  const int long_side = std::max(size.width, size.height);
  if (max_side <= 0 || long_side <= max_side) return size;
  const double factor = static_cast<double>(max_side) / long_side;
  auto shrink = [&](int side) {
    return side == long_side ? max_side : std::max(1, static_cast<int>(std::lround(side * factor)));
  };
  return cv::Size(shrink(size.width), shrink(size.height));
}

cv::Mat to_working_size(const cv::Mat& photo, const cv::Size& size) {
  if (photo.size() == size) return photo;
  cv::Mat working;
  cv::resize(photo, working, size, 0.0, 0.0, cv::INTER_AREA);
  return working;
}

std::vector<cv::Point2f> rescale_points(const std::vector<cv::Point2f>& points,
                                        const cv::Size& from, const cv::Size& to) {
  const double sx = static_cast<double>(to.width) / from.width;
  const double sy = static_cast<double>(to.height) / from.height;
  std::vector<cv::Point2f> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) {
    out.emplace_back(static_cast<float>((p.x + 0.5) * sx - 0.5),
                     static_cast<float>((p.y + 0.5) * sy - 0.5));
  }
  return out;
}

}  // namespace vistrel
