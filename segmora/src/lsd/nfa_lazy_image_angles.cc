/*
 * Counts a rectangle's aligned pixels on angles computed at first read, then passes the counts to
 * nfa. The angles persist in the context, so later rectangles reuse them.
 */
#include "lsd/nfa_lazy_image_angles.h"

#include <cstddef>
#include <cstdlib>

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd/nfa.h"

double LazyImageAngles::at(int x, int y) {
  const size_t cols = image->cols;
  const size_t adr = static_cast<size_t>(x) + static_cast<size_t>(y) * cols;
  if (known[adr]) return values[adr];
  double angle = ANGLE_UNDEFINED;
  // Column 0 and row 0 lack a left or upper neighbour, so they stay ANGLE_UNDEFINED and count in n
  // but never in k.
  if (x > 0 && y > 0) {
    const double* im = image->data;
    double norm;
    gradient_at(im[adr - cols - 1], im[adr - cols], im[adr - 1], im[adr], threshold, norm, angle);
  }
  values[adr] = angle;
  known[adr] = 1;
  return angle;
}

double rect_nfa_on_lazy_angles(const RegionRect* rec, void* context) {
  LazyImageAngles* angles = static_cast<LazyImageAngles*>(context);
  int n = 0;
  int k = 0;
  const long long cols = angles->image->cols;
  const long long rows = angles->image->rows;
  RectIterator* it = ri_ini(rec);
  for (; !ri_end(it); ri_inc(it)) {
    // This must come before at(), which indexes without a bounds check.
    if (it->x < 0 || it->y < 0 || it->x >= cols || it->y >= rows) continue;
    ++n;
    // isaligned, on the angle computed here.
    if (rec->prec < 0.0) lsd_fail("isaligned: 'prec' must be positive.");
    if (angle_aligned(rec->theta, angles->at(it->x, it->y), rec->prec)) ++k;
  }
  free(it);
  return nfa(n, k, rec->p, angles->log_tests);
}
