#pragma once

// Level-line field of the detector core: gradient magnitude, level-line angle and the seed
// list of pixels in decreasing order of magnitude.

#include <cmath>
#include <cstdint>

#include "clamp_truncate.h"
#include "lsd/angle_undefined.h"
#include "lsd/lsd_primitives.h"

// One pixel of the seed list; all nodes of one call live in one block.
struct PixelListNode {
  int32_t x;
  int32_t y;
  PixelListNode* next;
};

// Magnitude bins of the seed order: pixels are listed bin after bin, highest first.
constexpr int kMagnitudeBins = 1024;

// The gradient of a 2x2 window from its two diagonal differences d1 = D - A and d2 = B - C
// (A above left, B above, C left, D the pixel), and its magnitude. Every form of the gradient
// computes it here, so that they all round alike.
struct WindowGradient {
  double d1, d2, gx, gy, norm;
};
inline WindowGradient gradient_of_differences(double d1, double d2) {
  const double gx = d1 + d2;
  const double gy = d1 - d2;
  return {d1, d2, gx, gy, sqrt((gx * gx + gy * gy) * 0.25)};
}

// Magnitude and level-line angle of one pixel from its 2x2 window.
inline void gradient_at(double A, double B, double C, double D, double threshold, double& norm,
                        double& angle) {
  const WindowGradient g = gradient_of_differences(D - A, B - C);
  norm = g.norm;
  // atan2(-gx, gy): the level-line sense this detector and its supplied fields agree on.
  angle = norm <= threshold ? ANGLE_UNDEFINED : atan2(-g.gx, g.gy);
}

// The bin of `magnitude` when the image's largest is `max_magnitude`. A NaN quotient (max 0,
// or a NaN pixel) and a negative value both go to bin 0, the maximum to the last bin.
inline int magnitude_bin(double magnitude, double max_magnitude) {
  return clamp_truncate(magnitude * kMagnitudeBins / max_magnitude, kMagnitudeBins - 1);
}

// ll_angle and image_gradient_field are the level-line field as defined, seed list and all. The
// driver builds the same field faster and does not call them: image_gradient_field_parallel
// (image_gradient_field_parallel.h) gives the same images, seed_order (seed_order.h) the same
// seeds in the same order.

// Builds the seed list of `in` (head in *list_p, node block in *mem_p, released by the caller
// with free) and returns the angle image in force. When *modgrad and *angles both hold
// images they are used unchanged; otherwise both are replaced by images computed from `in`
// with `threshold`, which the caller then owns.
ImageDouble* ll_angle(const ImageDouble* in, double threshold, PixelListNode** list_p,
                      PixelListNode** mem_p, ImageDouble** modgrad, ImageDouble** angles);

// Magnitude and level-line angle of `in` on 2x2 windows anchored at their bottom-right pixel;
// angles at or below `threshold`, and on row 0 and column 0, are ANGLE_UNDEFINED.
void image_gradient_field(const ImageDouble* in, double threshold, ImageDouble** angles,
                          ImageDouble** modgrad);
