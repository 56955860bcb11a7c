/*
 * Lengths, angles, extension and crossings of segments held as (x1, y1, x2, y2). Both angle
 * methods divide each direction by its length and work from the dot product: one folds the result
 * into 0 to 90 degrees, the other keeps a sign. Nothing here keeps state, so calls may come in any
 * order.
 */
#include "vistrel/line_geometry.h"

#include <cmath>

#include "board_locator/angle_constants.h"
#include "vistrel/transformation.h"

namespace {

using vistrel::kPi;

// Radians to degrees: the product in float, the quotient in double, narrowed to float.
float to_degrees(float radians) { return static_cast<float>((radians * 180.0f) / kPi); }

// Rounding can push the dot product of two unit vectors just past 1, where acos would return NaN.
float clamp_unit(float v) {
  // NaN fails both comparisons and passes through.
  if (v < -1.0f) return -1.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

// The segment's direction divided by its single-precision length; NaN for a zero-length
// segment, which the angles pass on.
cv::Point2f unit_direction(const cv::Vec4f& s, float len) {
  return cv::Point2f((s[2] - s[0]) / len, (s[3] - s[1]) / len);
}

}  // namespace

float Transformation::length(const cv::Vec4f& line) const {
  const float dx = line[2] - line[0];
  const float dy = line[3] - line[1];
  return std::sqrt(dx * dx + dy * dy);
}

float Transformation::angle_between(const cv::Vec4f& a, const cv::Vec4f& b) const {
  const cv::Point2f ua = unit_direction(a, length(a));
  const cv::Point2f ub = unit_direction(b, length(b));
  const float dot = ub.y * ua.y + ub.x * ua.x;
  // The absolute value ignores which way each segment runs: directions 170 degrees apart give 10.
  return to_degrees(std::acos(std::fabs(clamp_unit(dot))));
}

float Transformation::angle_between_2(const cv::Vec4f& a, const cv::Vec4f& b) const {
  const cv::Point2f ua = unit_direction(a, length(a));
  const cv::Point2f ub = unit_direction(b, length(b));
  const float dot = ub.y * ua.y + ub.x * ua.x;
  const float cross = ub.y * ua.x - ub.x * ua.y;
  float angle = to_degrees(std::atan2(cross, clamp_unit(dot)));
  // Exactly +90 and -90 are left as they are.
  if (angle > 90.0f) {
    // A half turn leaves a line unchanged, so b at 120 degrees from a becomes -60.
    angle -= 180.0f;
  } else if (angle < -90.0f) {
    angle += 180.0f;
  }
  return angle;
}

float line_length(const cv::Vec4f& line) {
  const double dx = static_cast<double>(line[2] - line[0]);
  const double dy = static_cast<double>(line[3] - line[1]);
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

bool longer_line_first(const cv::Vec4f& a, const cv::Vec4f& b) {
  return line_length(a) > line_length(b);
}

cv::Vec4f extend_line(const cv::Vec4f& line, float distance) {
  // atan2(0, 0) is 0, so a zero-length segment grows along x: (5, 5, 5, 5) by 2 becomes (3, 5, 7,
  // 5).
  const float theta = std::atan2(line[3] - line[1], line[2] - line[0]);
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  return cv::Vec4f(line[0] - c * distance, line[1] - s * distance, line[2] + c * distance,
                   line[3] + s * distance);
}

bool intersect_lines(const cv::Vec4f& a, const cv::Vec4f& b, cv::Point2f& point) {
  const float x1 = a[0], y1 = a[1], x2 = a[2], y2 = a[3];
  const float x3 = b[0], y3 = b[1], x4 = b[2], y4 = b[3];
  const float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
  // d is the cross product of the two directions, so it scales with both lengths as well as the
  // angle. On false, `point` is untouched.
  if (std::fabs(static_cast<double>(d)) < 1e-6) return false;
  const float pa = y2 * x1 - x2 * y1;
  const float pb = y4 * x3 - x4 * y3;
  // The crossing is of the infinite lines: (0, 0, 4, 0) and (2, 1, 2, 3) give d = 8, pb = 4 and
  // the point (2, 0), outside the second segment.
  point.x = (pa * (x3 - x4) - pb * (x1 - x2)) / d;
  point.y = (pa * (y3 - y4) - pb * (y1 - y2)) / d;
  return true;
}
