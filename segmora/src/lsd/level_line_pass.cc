#include "lsd/level_line_pass.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "lsd/detect_segments.h"

namespace {

constexpr int kBinCount = 1024;
// Marks a pixel that is not a seed in the bin image.
constexpr uint16_t kNoSeed = 0xFFFF;

}  // namespace

void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad) {
  const uint32_t cols = in->cols;
  const uint32_t rows = in->rows;
  ImageDouble* ang = new_image_double(cols, rows);
  ImageDouble* mag = new_image_double(cols, rows);

  for (uint32_t x = 0; x < cols; ++x) ang->data[x] = ANGLE_UNDEFINED;
  const double* im = in->data;
  // Row by row instead of column by column: every pixel is computed on its own, so the order
  // changes nothing but the memory traffic. Row 0 and column 0 keep undefined angles and the
  // zero magnitudes that new_image_double starts with.
  cv::parallel_for_(cv::Range(1, static_cast<int>(rows)), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const size_t row = static_cast<size_t>(y) * cols;
      ang->data[row] = ANGLE_UNDEFINED;
      double* mag_row = mag->data + row;
      double* ang_row = ang->data + row;
      const double* above = im + row - cols;
      const double* here = im + row;
      for (uint32_t x = 1; x < cols; ++x) {
        const double A = above[x - 1];
        const double B = above[x];
        const double C = here[x - 1];
        const double D = here[x];
        const double d1 = D - A;
        const double d2 = B - C;
        const double gx = d1 + d2;
        const double gy = d1 - d2;
        const double norm = sqrt((gx * gx + gy * gy) * 0.25);
        mag_row[x] = norm;
        ang_row[x] = norm <= threshold ? ANGLE_UNDEFINED : atan2(-gx, gy);
      }
    }
  });
  *angles = ang;
  *modgrad = mag;
}

size_t seed_order(const ImageDouble* modgrad, const ImageDouble* angles, PixelPoint* seeds) {
  const uint32_t cols = modgrad->cols;
  const uint32_t rows = modgrad->rows;
  const size_t pixels = static_cast<size_t>(cols) * rows;
  const double* mag = modgrad->data;
  const double* ang = angles->data;

  // The maximum runs over every pixel, the last row and column included, as in ll_angle.
  double max_magnitude = 0.0;
  for (size_t i = 0; i < pixels; ++i) {
    if (mag[i] > max_magnitude) max_magnitude = mag[i];
  }
  if (cols < 2 || rows < 2) return 0;

  // Bin of every listed pixel, row by row; then the bins' places in the list, highest first.
  uint16_t* bins = static_cast<uint16_t*>(malloc(lsd_array_bytes(pixels, sizeof(uint16_t))));
  if (bins == nullptr) lsd_fail("not enough memory.");
  std::vector<size_t> count(kBinCount, 0);
  for (uint32_t y = 0; y + 1 < rows; ++y) {
    const size_t row = static_cast<size_t>(y) * cols;
    for (uint32_t x = 0; x + 1 < cols; ++x) {
      if (ang[row + x] == ANGLE_UNDEFINED) {
        bins[row + x] = kNoSeed;
        continue;
      }
      const double q = mag[row + x] * kBinCount / max_magnitude;
      // The binning of ll_angle: NaN and negative quotients go to bin 0.
      int bin;
      if (!(q > 0.0)) {
        bin = 0;
      } else if (q >= kBinCount) {
        bin = kBinCount - 1;
      } else {
        bin = static_cast<int>(q);
      }
      bins[row + x] = static_cast<uint16_t>(bin);
      ++count[bin];
    }
  }
  std::vector<size_t> next(kBinCount, 0);
  size_t place = 0;
  for (int bin = kBinCount - 1; bin >= 0; --bin) {
    next[bin] = place;
    place += count[bin];
  }

  // Within a bin the list keeps column-by-column order. A column's bins lie one row apart,
  // but the few hundred cache lines of a column stay cached for the columns that follow.
  for (uint32_t x = 0; x + 1 < cols; ++x) {
    for (uint32_t y = 0; y + 1 < rows; ++y) {
      const uint16_t bin = bins[x + static_cast<size_t>(y) * cols];
      if (bin == kNoSeed) continue;
      PixelPoint& seed = seeds[next[bin]++];
      seed.x = static_cast<int32_t>(x);
      seed.y = static_cast<int32_t>(y);
    }
  }
  free(bins);
  return place;
}
