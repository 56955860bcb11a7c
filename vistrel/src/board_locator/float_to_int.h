#pragma once

#include <cmath>
#include <limits>

// Float to int conversions by truncation toward zero. A plain static_cast is undefined for
// NaN and for values beyond int, which nearly parallel sides (corners far outside the photo)
// and hostile segments produce; each helper saturates at the limits of int instead and
// names what it makes of NaN, the one place where the two rules differ.

namespace vistrel {

// Truncation toward zero, saturated at the limits of int; NaN becomes 0. Used for the
// result's outline, where a NaN corner is drawn at the origin.
inline int truncate_to_int_nan_to_zero(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Truncation toward zero, saturated at the limits of int; NaN becomes INT_MIN, the value
// x86's truncating conversion gives it. Used for the segment ends that the central-square
// test rasterises.
inline int truncate_to_int_nan_to_lowest(float v) {
  if (std::isnan(v)) return std::numeric_limits<int>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace vistrel
