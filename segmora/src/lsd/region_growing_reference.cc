// region_grow as first written: bounds and isaligned's checks for every neighbour, the seed's
// cosine and sine always formed.
#include "lsd/region_growing_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

inline size_t pixel_index(int x, int y, uint32_t cols) {
  return static_cast<size_t>(x) + static_cast<size_t>(y) * cols;
}

}  // namespace

void region_grow_reference(int x, int y, const ImageDouble* angles, PixelPoint* reg, int* reg_size,
                           double* reg_angle, ImageChar* used, double prec) {
  check_region_grow_arguments(x, y, angles, reg, reg_size, reg_angle, used);

  const uint32_t cols = angles->cols;
  reg[0].x = x;
  reg[0].y = y;
  *reg_size = 1;
  *reg_angle = angles->data[pixel_index(x, y, cols)];
  double sum_cos = cos(*reg_angle);
  double sum_sin = sin(*reg_angle);
  used->data[pixel_index(x, y, used->cols)] = PIXEL_USED;

  // The bound grows while the loop runs: breadth-first in order of insertion, each neighbour
  // tested against the mean angle as updated by the previous addition.
  for (int i = 0; i < *reg_size; ++i) {
    for (int nx = reg[i].x - 1; nx <= reg[i].x + 1; ++nx) {
      for (int ny = reg[i].y - 1; ny <= reg[i].y + 1; ++ny) {
        if (nx < 0 || ny < 0 || static_cast<uint32_t>(nx) >= used->cols ||
            static_cast<uint32_t>(ny) >= used->rows) {
          continue;
        }
        unsigned char& mark = used->data[pixel_index(nx, ny, used->cols)];
        if (mark == PIXEL_USED || !isaligned(nx, ny, angles, *reg_angle, prec)) continue;
        mark = PIXEL_USED;
        reg[*reg_size].x = nx;
        reg[*reg_size].y = ny;
        ++*reg_size;
        const double a = angles->data[pixel_index(nx, ny, cols)];
        sum_cos += cos(a);
        sum_sin += sin(a);
        *reg_angle = atan2(sum_sin, sum_cos);
      }
    }
  }
}
