/*
 * Decides whether a quadrilateral, given as four sides in loop order, has a plausible size and
 * shape. is_valid_quadrilateral derives the corner angles and side lengths once and passes them to
 * the other tests, which read nothing else. The size test is mandatory; after it, one of three
 * shape tests is enough.
 */
#include <cmath>

#include "vistrel/transformation.h"

namespace {

constexpr float kMinMeanSide = 100.0f;
constexpr float kOppositeAngleTolerance = 5.0f;
constexpr float kOppositeLengthTolerance = 100.0f;
constexpr float kTrapeziumAngleTolerance = 10.0f;
constexpr float kTrapeziumLengthTolerance = 50.0f;
constexpr float kMaxCornerDeviation = 35.0f;

}  // namespace

bool Transformation::is_valid_quadrilateral(const std::vector<cv::Vec4f>& quad) const {
  if (quad.size() < 4) return false;
  std::vector<float> angles(4), lengths(4);
  for (int k = 0; k < 4; ++k) {
    // The modulo closes the loop: angles[3] lies between the last side and the first.
    angles[k] = angle_between(quad[k], quad[(k + 1) % 4]);
    lengths[k] = length(quad[k]);
  }
  if (!aspect_ratio(lengths)) return false;
  // Corners of 60, 75, 75, 60 fail the opposite-angle test (15 apart) but can pass as a trapezium,
  // if sides 0 and 2 differ by less than 50.
  return is_opposite_angles_consistent(angles) || is_opposite_lengths_consistent(lengths) ||
         (is_trapezius(angles, lengths) && valid_trapezius_angles(angles));
}

bool Transformation::is_trapezius(const std::vector<float>& angles,
                                  const std::vector<float>& lengths) const {
  if (angles.size() < 4 || lengths.size() < 4) return false;
  // Corner k joins sides k and k + 1, so corners 0/3 are the two left corners and 1/2 the
  // two right ones.
  return std::fabs(angles[0] - angles[3]) < kTrapeziumAngleTolerance &&
         std::fabs(angles[1] - angles[2]) < kTrapeziumAngleTolerance &&
         std::fabs(lengths[0] - lengths[2]) < kTrapeziumLengthTolerance;
}

bool Transformation::valid_trapezius_angles(const std::vector<float>& angles) const {
  for (float a : angles) {
    // The limit is inclusive: a corner of 55 passes, one of 54 does not.
    if (std::fabs(a - 90.0f) > kMaxCornerDeviation) return false;
  }
  return true;
}

bool Transformation::is_opposite_angles_consistent(const std::vector<float>& angles) const {
  if (angles.size() < 4) return false;
  return std::fabs(angles[0] - angles[2]) < kOppositeAngleTolerance &&
         std::fabs(angles[1] - angles[3]) < kOppositeAngleTolerance;
}

bool Transformation::is_opposite_lengths_consistent(const std::vector<float>& lengths) const {
  if (lengths.size() < 4) return false;
  return std::fabs(lengths[0] - lengths[2]) < kOppositeLengthTolerance &&
         std::fabs(lengths[1] - lengths[3]) < kOppositeLengthTolerance;
}

bool Transformation::aspect_ratio(const std::vector<float>& lengths) const {
  if (lengths.size() < 4) return false;
  // Means are compared, so sides of 60 and 140 pass together.
  return (lengths[3] + lengths[1]) * 0.5f >= kMinMeanSide &&
         (lengths[2] + lengths[0]) * 0.5f >= kMinMeanSide;
}
