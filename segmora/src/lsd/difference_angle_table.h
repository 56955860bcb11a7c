#pragma once

// Level-line angles of 2x2 windows of whole grey levels, looked up instead of computed.
//
// On an 8-bit image the two diagonal differences of a window, d1 = D - A and d2 = B - C, are
// whole numbers in [-255, 255], so gradient_at's atan2(-(d1 + d2), d1 - d2) takes one of
// 511 x 511 values. The table holds each of them as atan2 itself gives it from those very
// doubles, so a looked-up angle is bit-identical to a computed one; any other pair (a
// fraction, a wider range, a NaN) is left to atan2.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lsd/level_line_field.h"

class DifferenceAngleTable {
 public:
  static constexpr int kMaxDifference = 255;
  static constexpr int kSide = 2 * kMaxDifference + 1;

  // Images of at least this many pixels build the table when it is not built yet. Its 261k
  // atan2 calls cost about what the angles of half a megapixel do, so such an image pays
  // for it on its first call.
  static constexpr size_t kWorthBuildingPixels = 1000000;

  // The table, built on the first call (thread-safe, on the calling thread) and kept for the
  // life of the process (2 MB).
  static const DifferenceAngleTable& instance();
  // Whether instance() has finished building it.
  static bool built();

  // Whether d1 and d2 are both whole numbers in [-255, 255]; if so, *index receives their
  // entry.
  static bool whole(double d1, double d2, int* index) {
    // An out-of-range value (NaN included) is converted as 0 instead, which keeps the
    // conversion defined and still fails the equality test below, as any fraction does.
    const double c1 = d1 >= -kMaxDifference && d1 <= kMaxDifference ? d1 : 0.0;
    const double c2 = d2 >= -kMaxDifference && d2 <= kMaxDifference ? d2 : 0.0;
    const int i1 = static_cast<int>(c1);
    const int i2 = static_cast<int>(c2);
    *index = (i1 + kMaxDifference) * kSide + (i2 + kMaxDifference);
    return i1 == d1 && i2 == d2;
  }

  // atan2(-(d1 + d2), d1 - d2) for the entry of whole(d1, d2). The entry of two zeros holds
  // atan2(-0, +0): with negative zeros among them atan2 can give another result there, but
  // their magnitude is 0, at or below any threshold, so the angle is never read.
  double at(int index) const { return angles_[index]; }

 private:
  DifferenceAngleTable();
  double angles_[kSide * kSide];
};

// gradient_at, with the angle of whole differences taken from `table`: the same magnitude and
// the same angle, for a `threshold` of 0 or more.
inline void gradient_at(double A, double B, double C, double D, double threshold,
                        const DifferenceAngleTable& table, double& norm, double& angle) {
  const WindowGradient g = gradient_of_differences(D - A, B - C);
  norm = g.norm;
  int index;
  if (__builtin_expect(DifferenceAngleTable::whole(g.d1, g.d2, &index), 1)) {
    // Read whatever the magnitude and chosen by a bit mask: a branch on the threshold is
    // taken at random on a photo's texture, and compilers keep it as a branch.
    const double looked_up = table.at(index);
    const double undefined = ANGLE_UNDEFINED;
    uint64_t looked_bits, undefined_bits;
    std::memcpy(&looked_bits, &looked_up, sizeof looked_bits);
    std::memcpy(&undefined_bits, &undefined, sizeof undefined_bits);
    const uint64_t below = uint64_t{0} - static_cast<uint64_t>(norm <= threshold);
    const uint64_t bits = (undefined_bits & below) | (looked_bits & ~below);
    std::memcpy(&angle, &bits, sizeof angle);
  } else {
    angle = norm <= threshold ? ANGLE_UNDEFINED : atan2(-g.gx, g.gy);
  }
}
