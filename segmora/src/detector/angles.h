#pragma once

// Angle constants of the field preparation and the outlier filter, in the precision each
// step computes in.

#include <algorithm>
#include <cmath>

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = 6.2831855f;

// Circular distance of two angles in [-2pi, 2pi], single precision.
inline float circular_gap(float a, float b) {
  const float t = std::fabs(a - b);
  return std::min(t, kTwoPiF - t);
}
