#pragma once

// Line-support regions and their rectangles: 8-connected growth of pixels whose level-line
// angle agrees with the region's running mean, and the magnitude-weighted rectangle fit.

#include <cmath>
#include <cstdint>

#include "angle_constants.h"
#include "lsd/angle_undefined.h"
#include "lsd/lsd_primitives.h"

constexpr unsigned char PIXEL_FREE = 0;
constexpr unsigned char PIXEL_USED = 1;

struct PixelPoint {
  int32_t x;
  int32_t y;
};

// A rectangle around the axis (x1, y1) -> (x2, y2), which runs in the direction (dx, dy).
struct RegionRect {
  double x1, y1, x2, y2;
  double width;
  double cx, cy;
  double theta;
  double dx, dy;
  double prec;
  double p;
};

// True when the angle `a` lies within `prec` of `theta` (ANGLE_UNDEFINED never does, nor
// NaN).
inline bool angle_aligned(double theta, double a, double prec) {
  if (a == ANGLE_UNDEFINED) return false;
  // A difference beyond 3pi/2 is measured the other way round, from 2pi. The fold serves
  // computed angles in (-pi, pi], supplied ones in [0, 2pi) and rectangle angles in
  // (-pi, 2pi] alike.
  double d = fabs(theta - a);
  if (d > kThreeHalvesPi11) d = fabs(d - kTwoPi11);
  return d <= prec;
}

// True when the angle of (x, y) lies within `prec` of `theta` (ANGLE_UNDEFINED never does).
bool isaligned(int x, int y, const ImageDouble* angles, double theta, double prec);

// The argument checks of region_grow: each failure ends the process with its message.
void check_region_grow_arguments(int x, int y, const ImageDouble* angles, const PixelPoint* reg,
                                 const int* reg_size, const double* reg_angle,
                                 const ImageChar* used);

// Grows the region seeded at (x, y) into reg[0 .. *reg_size - 1], marking its pixels used.
// The driver does not call it seed by seed: grow_seed_regions (seed_regions.h) grows every
// seed's region with the same growth (grow_region_in_band.h) and gives the same regions.
void region_grow(int x, int y, const ImageDouble* angles, PixelPoint* reg, int* reg_size,
                 double* reg_angle, ImageChar* used, double prec);

// |a - b| folded into [0, pi].
double angle_distance(double a, double b);

// Equality within a relative 100 machine epsilons.
bool nearly_equal(double a, double b);

// Axis angle of the region's weighted inertia, turned to agree with `reg_angle`; lies in
// (-pi, 2pi].
double get_theta(const PixelPoint* reg, int reg_size, double cx, double cy,
                 const ImageDouble* modgrad, double reg_angle, double prec);

// True when every pixel of the region weighs a positive normal double in `modgrad`: the
// condition under which the weighted centre lies among the region's pixels and the inertia
// matrix is not null.
bool region_weights_usable(const PixelPoint* reg, int reg_size, const ImageDouble* modgrad);

void region2rect(const PixelPoint* reg, int reg_size, const ImageDouble* modgrad, double reg_angle,
                 double prec, double p, RegionRect* rec);
