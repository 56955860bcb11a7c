// Perspective rectification: the corner correspondence, and warping an image, a crop or
// points with the perspective transform it defines.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "vistrel/transformation.h"

namespace {

// Every warp of the board locator keeps the photo's size and fills uncovered pixels black.
cv::Mat warp(const cv::Mat& image, const cv::Mat& matrix) {
  cv::Mat warped;
  cv::warpPerspective(image, warped, matrix, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  return warped;
}

// Floor of a float coordinate in 64 bits. Coordinates beyond ±4e18 (and NaN) are pinned
// there so that the cast stays defined; they lie far outside any image either way.
int64_t floor_to_int64(float v) {
  constexpr double kLimit = 4.0e18;
  const double d = std::floor(static_cast<double>(v));
  return static_cast<int64_t>(d > kLimit ? kLimit : (d > -kLimit ? d : -kLimit));
}

// Start and length of the span [begin, end) that cv::boundingRect gives along one axis
// (begin = floor of the minimum, end = floor of the maximum + 1), clipped to [0, limit);
// length 0 when nothing is left. Formed in 64 bits: cv::boundingRect itself works in int
// and wraps for a corner far outside the photo.
std::pair<int, int> clipped_span(float lo, float hi, int limit) {
  const int64_t begin = std::max<int64_t>(floor_to_int64(lo), 0);
  const int64_t end = std::min<int64_t>(floor_to_int64(hi) + 1, limit);
  if (end <= begin) return {0, 0};
  return {static_cast<int>(begin), static_cast<int>(end - begin)};
}

}  // namespace

std::pair<std::vector<cv::Point2f>, std::vector<cv::Point2f>> Transformation::create_src_and_dst(
    const std::vector<cv::Point2f>& corners) const {
  // The bounding box is read from the first four sorted points.
  CV_Assert(corners.size() >= 4);

  std::vector<cv::Point2f> src = corners;
  // Stable sorts: points with equal keys keep the order in which they were given.
  std::stable_sort(src.begin(), src.end(),
                   [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  std::stable_sort(src.begin(), src.begin() + 2,
                   [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; });
  std::stable_sort(src.begin() + 2, src.end(),
                   [](const cv::Point2f& a, const cv::Point2f& b) { return a.y > b.y; });

  float min_x = src[0].x, max_x = src[0].x, min_y = src[0].y, max_y = src[0].y;
  for (size_t i = 1; i < 4; ++i) {
    min_x = std::min(min_x, src[i].x);
    max_x = std::max(max_x, src[i].x);
    min_y = std::min(min_y, src[i].y);
    max_y = std::max(max_y, src[i].y);
  }
  std::vector<cv::Point2f> dst = {cv::Point2f(min_x, min_y), cv::Point2f(min_x, max_y),
                                  cv::Point2f(max_x, max_y), cv::Point2f(max_x, min_y)};
  return {src, dst};
}

cv::Mat Transformation::unwarp(cv::Mat& image, const std::vector<cv::Point2f>& src,
                               const std::vector<cv::Point2f>& dst) const {
  const cv::Mat matrix = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);
  return warp(image, matrix);
}

cv::Mat Transformation::unwarp_and_crop(cv::Mat& image, std::vector<cv::Point2f>& corners) const {
  const auto [src, dst] = create_src_and_dst(corners);
  const cv::Mat matrix = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);

  // The bounding rectangle of the destination box (its corners are dst[0] and dst[2]),
  // clipped to the image.
  const auto [x0, width] = clipped_span(dst[0].x, dst[2].x, image.cols);
  const auto [y0, height] = clipped_span(dst[0].y, dst[2].y, image.rows);
  const cv::Rect region =
      (width <= 0 || height <= 0) ? cv::Rect(0, 0, 0, 0) : cv::Rect(x0, y0, width, height);

  const cv::Mat warped = warp(image, matrix);
  if (region.empty()) return cv::Mat();
  return warped(region);
}

std::pair<std::vector<cv::Point2f>, cv::Mat> Transformation::unwarp_points(
    const std::vector<cv::Point2f>& points, const std::vector<cv::Point2f>& src,
    const std::vector<cv::Point2f>& dst) const {
  const cv::Mat matrix = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);
  std::vector<cv::Point2f> mapped;
  // cv::perspectiveTransform rejects an empty list; no points map to no points.
  if (!points.empty()) cv::perspectiveTransform(points, mapped, matrix);
  return {mapped, matrix};
}

std::vector<cv::Point2f> Transformation::scale_contour(const std::vector<cv::Point2f>& contour,
                                                       double factor) const {
  const cv::Moments m = cv::moments(contour, false);
  const float cx = static_cast<float>(m.m10 / m.m00);
  const float cy = static_cast<float>(m.m01 / m.m00);

  std::vector<cv::Point2f> scaled;
  scaled.reserve(contour.size());
  for (const cv::Point2f& p : contour) {
    // The offset from the centroid is taken in float; only the scaling runs in double.
    const double dx = p.x - cx;
    const double dy = p.y - cy;
    scaled.emplace_back(static_cast<float>(dx * factor + cx), static_cast<float>(dy * factor + cy));
  }
  return scaled;
}
