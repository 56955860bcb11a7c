/*
 * Tests pixel angles against a direction, grows regions and fits rectangles to them. region_grow
 * checks its arguments and leaves the growth to grow_region_in_band; the pixels in reg, weighted
 * by modgrad, then give region2rect a centre, get_theta an axis, and their projections the length
 * and width. Both fitting steps need at least two pixels and read modgrad at region coordinates
 * without a bounds check, so modgrad must cover every pixel of the region.
 */
#include "lsd/region_growing.h"

#include <algorithm>
#include <cmath>

#include "angle_constants.h"
#include "lsd/angle_undefined.h"
#include "lsd/grow_region_in_band.h"

namespace {

inline size_t pixel_index(int x, int y, uint32_t cols) {
  // Widening before the multiplication keeps large images from overflowing 32 bits: row 70000 of
  // 70000 columns starts at 4.9e9. Negative coordinates must be excluded beforehand.
  return static_cast<size_t>(x) + static_cast<size_t>(y) * cols;
}

}  // namespace

bool isaligned(int x, int y, const ImageDouble* angles, double theta, double prec) {
  if (angles == nullptr || angles->data == nullptr) lsd_fail("isaligned: invalid image 'angles'.");
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= angles->cols ||
      static_cast<uint32_t>(y) >= angles->rows) {
    lsd_fail("isaligned: (x,y) out of the image.");
  }
  if (prec < 0.0) lsd_fail("isaligned: 'prec' must be positive.");

  return angle_aligned(theta, angles->data[pixel_index(x, y, angles->cols)], prec);
}

void check_region_grow_arguments(int x, int y, const ImageDouble* angles, const PixelPoint* reg,
                                 const int* reg_size, const double* reg_angle,
                                 const ImageChar* used) {
  // This test precedes the bounds check because that check already reads angles->cols and
  // angles->rows.
  if (angles == nullptr) lsd_fail("region_grow: invalid image 'angles'.");
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= angles->cols ||
      static_cast<uint32_t>(y) >= angles->rows) {
    lsd_fail("region_grow: (x,y) out of the image.");
  }
  if (angles->data == nullptr) lsd_fail("region_grow: invalid image 'angles'.");
  if (reg == nullptr) lsd_fail("region_grow: invalid 'reg'.");
  if (reg_size == nullptr) lsd_fail("region_grow: invalid pointer 'reg_size'.");
  if (reg_angle == nullptr) lsd_fail("region_grow: invalid pointer 'reg_angle'.");
  if (used == nullptr || used->data == nullptr) lsd_fail("region_grow: invalid image 'used'.");
}

void region_grow(int x, int y, const ImageDouble* angles, PixelPoint* reg, int* reg_size,
                 double* reg_angle, ImageChar* used, double prec) {
  check_region_grow_arguments(x, y, angles, reg, reg_size, reg_angle, used);

  // Neighbours are visited only inside both images; those outside were skipped anyway.
  const int last_x = static_cast<int>(std::min(angles->cols, used->cols)) - 1;
  const int last_y = static_cast<int>(std::min(angles->rows, used->rows)) - 1;
  UsedImageMarks marks{used->data, used->cols};
  grow_region_in_band(x, y, angles, reg, reg_size, reg_angle, marks, prec, last_x, last_y, 0,
                      last_y);
}

double angle_distance(double a, double b) {
  // For a = 3 and b = -3, d starts at 6, one turn is subtracted to give about -0.283, and the
  // result is 0.283.
  double d = a - b;
  while (d <= -kPi) d += kTwoPi11;
  while (d > kPi) d -= kTwoPi11;
  return fabs(d);
}

bool nearly_equal(double a, double b) {
  if (a == b) return true;
  const double diff = fabs(a - b);
  const double aa = fabs(a);
  const double bb = fabs(b);
  double scale = aa > bb ? aa : bb;
  // The floor at the smallest normal double keeps the division away from zero. Compared with 0.0,
  // a normal number gives a ratio of 1 and differs; only subnormals up to about 4.9e-322 pass as
  // equal.
  if (scale < 2.2250738585072014e-308) scale = 2.2250738585072014e-308;
  return diff / scale <= 2.220446049250313e-14;
}

double get_theta(const PixelPoint* reg, int reg_size, double cx, double cy,
                 const ImageDouble* modgrad, double reg_angle, double prec) {
  if (reg == nullptr) lsd_fail("get_theta: invalid region.");
  if (reg_size <= 1) lsd_fail("get_theta: region size <= 1.");
  if (modgrad == nullptr || modgrad->data == nullptr) lsd_fail("get_theta: invalid 'modgrad'.");
  if (prec < 0.0) lsd_fail("get_theta: 'prec' must be positive.");

  double Ixx = 0.0;
  double Iyy = 0.0;
  double Ixy = 0.0;
  for (int i = 0; i < reg_size; ++i) {
    const double w = modgrad->data[pixel_index(reg[i].x, reg[i].y, modgrad->cols)];
    const double ddx = reg[i].x - cx;
    const double ddy = reg[i].y - cy;
    Ixx += ddy * ddy * w;
    Iyy += ddx * ddx * w;
    Ixy -= ddx * ddy * w;
  }
  if (nearly_equal(Ixx, 0.0) && nearly_equal(Iyy, 0.0) && nearly_equal(Ixy, 0.0)) {
    lsd_fail("get_theta: null inertia matrix.");
  }

  // Smaller eigenvalue of the symmetric matrix (Ixx, Ixy; Ixy, Iyy). Inertia is least about the
  // long axis, so its eigenvector gives the region's direction.
  const double lambda = 0.5 * (Ixx + Iyy - sqrt((Ixx - Iyy) * (Ixx - Iyy) + 4.0 * Ixy * Ixy));
  // Using the larger diagonal term keeps the difference from lambda nonzero unless the inertia is
  // the same in all directions. Pixels (0,0), (1,0), (2,0) of weight 1 give Ixx = 0, Iyy = 2,
  // lambda = 0 and theta = atan2(0, -2) = pi; a reg_angle of 0 with a small prec then turns it to
  // 2pi.
  double theta = fabs(Ixx) > fabs(Iyy) ? atan2(lambda - Ixx, Ixy) : atan2(Ixy, lambda - Iyy);
  // The eigenvector fixes the axis up to a half turn; the level-line angle picks the sense.
  if (angle_distance(theta, reg_angle) > prec) theta += kPi;
  return theta;
}

bool region_weights_usable(const PixelPoint* reg, int reg_size, const ImageDouble* modgrad) {
  for (int i = 0; i < reg_size; ++i) {
    const double w = modgrad->data[pixel_index(reg[i].x, reg[i].y, modgrad->cols)];
    // Written so that a NaN fails too.
    if (!(w >= 2.2250738585072014e-308)) return false;
  }
  return true;
}

void region2rect(const PixelPoint* reg, int reg_size, const ImageDouble* modgrad, double reg_angle,
                 double prec, double p, RegionRect* rec) {
  if (reg == nullptr) lsd_fail("region2rect: invalid region.");
  if (reg_size <= 1) lsd_fail("region2rect: region size <= 1.");
  if (modgrad == nullptr || modgrad->data == nullptr) {
    lsd_fail("region2rect: invalid image 'modgrad'.");
  }
  if (rec == nullptr) lsd_fail("region2rect: invalid 'rec'.");

  double x = 0.0;
  double y = 0.0;
  double sum = 0.0;
  for (int i = 0; i < reg_size; ++i) {
    const double w = modgrad->data[pixel_index(reg[i].x, reg[i].y, modgrad->cols)];
    x += reg[i].x * w;
    y += reg[i].y * w;
    sum += w;
  }
  // Checked before the divisions below, which need a nonzero sum.
  if (sum <= 0.0) lsd_fail("region2rect: weights sum equal to zero.");
  const double cx = x / sum;
  const double cy = y / sum;

  const double theta = get_theta(reg, reg_size, cx, cy, modgrad, reg_angle, prec);
  const double dx = cos(theta);
  const double dy = sin(theta);

  // Offsets are measured from the centre, so starting at 0 keeps each minimum at or below 0 and
  // each maximum at or above it.
  double along_min = 0.0;
  double along_max = 0.0;
  double across_min = 0.0;
  double across_max = 0.0;
  for (int i = 0; i < reg_size; ++i) {
    const double along = (reg[i].x - cx) * dx + (reg[i].y - cy) * dy;
    const double across = -(reg[i].x - cx) * dy + (reg[i].y - cy) * dx;
    if (along > along_max) along_max = along;
    if (along < along_min) along_min = along;
    if (across > across_max) across_max = across;
    if (across < across_min) across_min = across;
  }

  // The end points lie on the axis through the centre, at the outermost projections, so the centre
  // need not be halfway between them.
  rec->x1 = cx + along_min * dx;
  rec->y1 = cy + along_min * dy;
  rec->x2 = cx + along_max * dx;
  rec->y2 = cy + along_max * dy;
  rec->width = across_max - across_min;
  rec->cx = cx;
  rec->cy = cy;
  rec->theta = theta;
  rec->dx = dx;
  rec->dy = dy;
  rec->prec = prec;
  rec->p = p;
  // A row of pixels one pixel thick has no spread across its axis. A width of 1 reaches half a
  // pixel to either side, so the rectangle still has an area for ri_ini to walk.
  if (rec->width < 1.0) rec->width = 1.0;
}
