#include "board_locator/working_resolution.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vistrel {

namespace {

// Width times height in 64 bits: a size of a few tens of thousands of pixels a side has more
// pixels than int holds.
std::int64_t pixel_count(const cv::Size& size) {
  return static_cast<std::int64_t>(size.width) * size.height;
}

}  // namespace

cv::Size working_size(const cv::Size& size, int max_side, std::int64_t max_pixels) {
  const int long_side = std::max(size.width, size.height);
  if (max_side <= 0 || long_side <= max_side) return size;
  // The photo's size with its long side at `side`.
  auto with_long_side = [&](int side) {
    const double factor = static_cast<double>(side) / long_side;
    auto shrink = [&](int s) {
      return s == long_side ? side : std::max(1, static_cast<int>(std::lround(s * factor)));
    };
    return cv::Size(shrink(size.width), shrink(size.height));
  };
  cv::Size working = with_long_side(max_side);
  if (max_pixels <= 0 || pixel_count(working) <= max_pixels) return working;
  // The long side the pixel bound allows, from the unrounded aspect; lowered while the
  // rounding of the short side still leaves too many pixels.
  const double bound = static_cast<double>(max_pixels) / static_cast<double>(pixel_count(size));
  int side = std::clamp(static_cast<int>(std::floor(long_side * std::sqrt(bound))), 1, max_side);
  working = with_long_side(side);
  while (side > 1 && pixel_count(working) > max_pixels) {
    working = with_long_side(--side);
  }
  return working;
}

cv::Mat to_working_size(const cv::Mat& photo, const cv::Size& size) {
  if (photo.size() == size) return photo;
  // Halving with an exact factor of 2 takes OpenCV's fast 2 x 2 averaging; the general area
  // averaging, several times slower per pixel read, then runs only on the halved photo.
  cv::Mat source = photo;
  while (source.cols % 2 == 0 && source.rows % 2 == 0 && source.cols / 2 >= size.width &&
         source.rows / 2 >= size.height) {
    cv::Mat half;
    cv::resize(source, half, cv::Size(source.cols / 2, source.rows / 2), 0.0, 0.0, cv::INTER_AREA);
    source = half;
  }
  if (source.size() == size) return source;
  cv::Mat working;
  cv::resize(source, working, size, 0.0, 0.0, cv::INTER_AREA);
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
