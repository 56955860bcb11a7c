#pragma once

// Validation of rectangles by their number of false alarms: log-gamma approximations, the
// binomial tail in logarithmic form, and the iterator over the pixels a rectangle covers.

#include <cstdint>

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

// Walks the integer pixels of a rectangle column by column from the left, y increasing.
// Corner 0 has the smallest x, corner 2 the largest; corners 1 and 3 lie on the sides that
// bound y from above (y_end) and from below (y_start).
struct RectIterator {
  double corner_x[4];
  double corner_y[4];
  double y_start;
  double y_end;
  int32_t x;
  int32_t y;
};

double lanczos_log_gamma(double x);
double windschitl_log_gamma(double x);
double log_gamma_approx(double x);

// -log10(NFA) of k aligned pixels among n with probability p each, for 10^log_tests tests.
double nfa(int n, int k, double p, double log_tests);

double inter_low(double x, double x1, double y1, double x2, double y2);
double inter_hi(double x, double x1, double y1, double x2, double y2);

// New iterator on the first covered pixel; released with free.
RectIterator* ri_ini(const RegionRect* rec);
void ri_inc(RectIterator* it);
bool ri_end(const RectIterator* it);

// -log10(NFA) of the rectangle, counting the pixels of `angles` it covers. The driver runs it
// through improve_rect, except when it validates against the image's own angles while growing
// on supplied fields: rect_nfa_on_lazy_angles (nfa_lazy_image_angles.h) then gives the same
// value, on angles computed where the rectangle reads them.
double rect_nfa(const RegionRect* rec, const ImageDouble* angles, double log_tests);
