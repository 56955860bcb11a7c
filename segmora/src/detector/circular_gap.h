#pragma once

#include <algorithm>
#include <cmath>

#include "angle_constants.h"

// Circular distance of two angles in [-2pi, 2pi], single precision.
inline float circular_gap(float a, float b) {
  const float t = std::fabs(a - b);
  return std::min(t, kTwoPiF - t);
}
