#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "candidate_search/line_candidate_preparation.h"

#include "board_locator/float_to_int.h"
#include "vistrel/line_geometry.h"
#include "vistrel/transformation.h"

namespace vistrel {

cv::Rect central_square(const cv::Size& size) {
  // Truncating division: for images up to 100 pixels wide the corner is at or left of 0 and
  // the square covers the whole width (likewise the height).
  const int x0 = (size.width - kCentralSquareSide) / 2;
  const int y0 = (size.height - kCentralSquareSide) / 2;
  return cv::Rect(x0, y0, kCentralSquareSide, kCentralSquareSide);
}

}  // namespace vistrel

namespace {

// Whether the one-pixel, 8-connected raster that cv::line draws between the truncated ends,
// clipped to the image, has a pixel inside `square`. cv::line walks a LineIterator clipped to
// the image and traversed left to right; the same iterator over the image's bounds visits the
// same pixels without needing the image, so the cost follows the segment, not the photo.
bool raster_touches(const cv::Vec4f& line, const cv::Size& size, const cv::Rect& square) {
  using vistrel::truncate_to_int_nan_to_lowest;
  const cv::Point p1(truncate_to_int_nan_to_lowest(line[0]),
                     truncate_to_int_nan_to_lowest(line[1]));
  const cv::Point p2(truncate_to_int_nan_to_lowest(line[2]),
                     truncate_to_int_nan_to_lowest(line[3]));
  // Every pixel of the raster lies in the box spanned by its ends, so a box that misses the
  // square decides without walking it (most segments of a photo lie well away from the
  // centre).
  if (std::max(p1.x, p2.x) < square.x || std::min(p1.x, p2.x) >= square.x + square.width ||
      std::max(p1.y, p2.y) < square.y || std::min(p1.y, p2.y) >= square.y + square.height) {
    return false;
  }
  cv::LineIterator it(size, p1, p2, 8, true);
  for (int i = 0; i < it.count; ++i, ++it) {
    if (square.contains(it.pos())) return true;
  }
  return false;
}

}  // namespace

std::vector<cv::Vec4f> Transformation::filter_lines_by_rectangle(
    const std::vector<cv::Vec4f>& lines, const cv::Size& size) const {
  const cv::Rect square = vistrel::central_square(size);
  std::vector<cv::Vec4f> kept;
  for (const cv::Vec4f& line : lines) {
    if (!raster_touches(line, size, square)) kept.push_back(line);
  }
  return kept;
}

std::vector<cv::Vec4f> Transformation::check_lines_empty_and_orientation(
    const std::vector<cv::Vec4f>& lines, const std::string& orientation) const {
  std::vector<cv::Vec4f> kept;
  if (lines.empty()) return kept;
  const bool want_horizontal = orientation == "horizontal";
  const bool want_vertical = orientation == "vertical";
  if (!want_horizontal && !want_vertical) return kept;
  for (const cv::Vec4f& line : lines) {
    // Differences in float, the slope in double; the 1e-8 keeps a vertical segment from
    // dividing by zero and tips an exact 45 degrees toward horizontal when x grows, toward
    // vertical when it shrinks.
    const double dx = static_cast<double>(line[2] - line[0]);
    const double dy = static_cast<double>(line[3] - line[1]);
    const double slope = std::fabs(dy / (dx + 1e-8));
    const bool horizontal = slope <= 1.0;
    if (horizontal == want_horizontal) kept.push_back(line);
  }
  return kept;
}

std::tuple<std::vector<cv::Vec4f>, std::vector<cv::Vec4f>, std::vector<cv::Vec4f>,
           std::vector<cv::Vec4f>>
Transformation::sort_lines_into_quarts(const std::vector<cv::Vec4f>& horizontal,
                                       const std::vector<cv::Vec4f>& vertical,
                                       const cv::Point2f& centre) const {
  std::vector<cv::Vec4f> above, below, right, left;
  for (const cv::Vec4f& l : horizontal) {
    if (centre.y > l[1] && centre.y > l[3]) {
      above.push_back(l);
    } else if (l[1] > centre.y && l[3] > centre.y) {
      below.push_back(l);
    }
  }
  for (const cv::Vec4f& l : vertical) {
    if (l[0] > centre.x && l[2] > centre.x) {
      right.push_back(l);
    } else if (l[0] < centre.x && l[2] < centre.x) {
      left.push_back(l);
    }
  }
  return {above, below, right, left};
}

std::vector<cv::Vec4f> Transformation::rank_lines_by_length(
    const std::vector<cv::Vec4f>& lines) const {
  std::vector<cv::Vec4f> ranked = lines;
  // longer_line_first, with NaN lengths (segments with NaN ends) after every number so that
  // the ordering stays a strict weak order; for finite lengths it is longer_line_first itself.
  std::sort(ranked.begin(), ranked.end(), [](const cv::Vec4f& a, const cv::Vec4f& b) {
    const float la = line_length(a);
    const float lb = line_length(b);
    if (std::isnan(la) || std::isnan(lb)) return !std::isnan(la) && std::isnan(lb);
    return longer_line_first(a, b);
  });
  return ranked;
}
