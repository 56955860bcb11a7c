#pragma once

// Float-to-int truncation for indices: `v` truncated toward zero and clamped to 0 ... last.
// NaN and every value at or below 0 give 0, every value at or above `last` gives `last`. Both
// tests come before the conversion and are made in `v`'s own type, so the conversion is
// defined for every input (an out-of-range or NaN float converted to int is not).
template <typename Real>
inline int clamp_truncate(Real v, int last) {
  if (!(v > Real(0))) return 0;
  if (v >= static_cast<Real>(last)) return last;
  return static_cast<int>(v);
}
