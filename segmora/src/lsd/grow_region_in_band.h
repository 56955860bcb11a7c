#pragma once

// The one region growth of the library: region_grow's breadth-first growth, written once for
// every record of which pixels are taken and for growth kept inside a band of rows.
// region_grow runs it over the whole image with the used image; grow_seed_regions runs it
// inside one strip, noting whether the region wanted a pixel beyond it, and again over the
// whole image on the seeds' owners when a strip's region has to be grown once more.
// (region_growing_reference.h holds the straightforward growth the tests hold it against.)

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lsd/angle_undefined.h"
#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

// Grows the region seeded at (x, y) exactly as region_grow does, except that rows outside
// first_row .. last_row (a band inside 0 .. last_y) are not visited. `marks` says which pixels
// are taken (`bool taken(size_t x, size_t y)`) and takes one (`void take(size_t x, size_t y)`);
// the seed must not be taken. A neighbour in a row outside the band, inside the image, is only
// tested for alignment: when it is aligned, whether it joins depends on marks outside the
// band, and the function returns true (the region may then not be the one region_grow
// would give). Otherwise it would be passed over whatever its mark, as here.
template <class Marks>
bool grow_region_in_band(int x, int y, const ImageDouble* angles, PixelPoint* reg, int* reg_size,
                         double* reg_angle, Marks& marks, double prec, int last_x, int last_y,
                         int first_row, int last_row) {
  const size_t acols = angles->cols;
  const double* ang = angles->data;
  bool outside = false;

  double angle = ang[static_cast<size_t>(x) + static_cast<size_t>(y) * acols];
  reg[0].x = x;
  reg[0].y = y;
  int size = 1;
  marks.take(static_cast<size_t>(x), static_cast<size_t>(y));
  // Most regions never get a second pixel; the sums of the seed's cosine and sine are only
  // formed when one joins (the same values, added in the same order).
  double sum_cos = 0.0;
  double sum_sin = 0.0;
  bool sums_started = false;

  // The bound grows while the loop runs: breadth-first in order of insertion, each neighbour
  // tested against the mean angle as updated by the previous addition.
  for (int i = 0; i < size; ++i) {
    const int x0 = std::max(reg[i].x - 1, 0);
    const int x1 = std::min(reg[i].x + 1, last_x);
    const int y0 = std::max(reg[i].y - 1, 0);
    const int y1 = std::min(reg[i].y + 1, last_y);
    for (int nx = x0; nx <= x1; ++nx) {
      for (int ny = y0; ny <= y1; ++ny) {
        if (ny < first_row || ny > last_row) {
          const double a = ang[static_cast<size_t>(nx) + static_cast<size_t>(ny) * acols];
          if (angle_aligned(angle, a, prec)) outside = true;
          continue;
        }
        if (marks.taken(static_cast<size_t>(nx), static_cast<size_t>(ny))) continue;
        // isaligned, inline, with its check in the same place.
        if (prec < 0.0) lsd_fail("isaligned: 'prec' must be positive.");
        const double a = ang[static_cast<size_t>(nx) + static_cast<size_t>(ny) * acols];
        if (!angle_aligned(angle, a, prec)) continue;

        marks.take(static_cast<size_t>(nx), static_cast<size_t>(ny));
        reg[size].x = nx;
        reg[size].y = ny;
        ++size;
        if (!sums_started) {
          sum_cos = cos(angle);
          sum_sin = sin(angle);
          sums_started = true;
        }
        sum_cos += cos(a);
        sum_sin += sin(a);
        angle = atan2(sum_sin, sum_cos);
      }
    }
  }
  *reg_size = size;
  *reg_angle = angle;
  return outside;
}

// The used image as a record of taken pixels.
struct UsedImageMarks {
  unsigned char* data;
  size_t cols;
  bool taken(size_t x, size_t y) const { return data[x + y * cols] == PIXEL_USED; }
  void take(size_t x, size_t y) { data[x + y * cols] = PIXEL_USED; }
};
