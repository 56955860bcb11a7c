#include "lsd/seed_order.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "parallel_loop.h"

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"

namespace {

// Marks a pixel that is not a seed in the bin image.
constexpr uint16_t kNoSeed = 0xFFFF;
// A seed's entry in the bin image: its bin (below 1024) and its isolation flag.
constexpr uint16_t kBinMask = 0x03FF;
constexpr uint16_t kAloneBit = 0x8000;

}  // namespace

size_t seed_order(const ImageDouble* modgrad, const ImageDouble* angles, PixelPoint* seeds,
                  const unsigned char* alone, unsigned char* seed_alone, double* max_out) {
  const uint32_t cols = modgrad->cols;
  const uint32_t rows = modgrad->rows;
  const size_t pixels = static_cast<size_t>(cols) * rows;
  const double* mag = modgrad->data;
  const double* ang = angles->data;

  // The maximum runs over every pixel, the last row and column included, as in ll_angle.
  // Each strip keeps its own maximum; the maximum of those is the same value whatever the
  // strips (a NaN never wins a comparison, in a strip or between strips).
  constexpr int kMaxStrips = 64;
  double strip_max[kMaxStrips] = {};
  const int max_strips = static_cast<int>(std::min<uint32_t>(kMaxStrips, rows));
  vistrel_parallel::parallel_for(cv::Range(0, max_strips), [&](const cv::Range& range) {
    for (int strip = range.start; strip < range.end; ++strip) {
      const size_t begin = static_cast<size_t>(strip) * pixels / max_strips;
      const size_t end = static_cast<size_t>(strip + 1) * pixels / max_strips;
      double m = 0.0;
      for (size_t i = begin; i < end; ++i) {
        if (mag[i] > m) m = mag[i];
      }
      strip_max[strip] = m;
    }
  });
  double max_magnitude = 0.0;
  for (int strip = 0; strip < max_strips; ++strip) {
    if (strip_max[strip] > max_magnitude) max_magnitude = strip_max[strip];
  }
  if (max_out != nullptr) *max_out = max_magnitude;
  if (cols < 2 || rows < 2) return 0;

  // The listed pixels are those of the first cols - 1 columns and rows - 1 rows. They are
  // cut into bands of whole columns, each band binned and counted on its own; a band's seeds
  // of one bin then go after those of the bands to its left, which is the list's
  // column-by-column order within the bin. Each band writes its own places of the array.
  const uint32_t listed_cols = cols - 1;
  const uint32_t listed_rows = rows - 1;
  constexpr uint32_t kBlock = 32;
  const uint32_t blocks = (listed_cols + kBlock - 1) / kBlock;
  const uint32_t bands = std::min<uint32_t>(blocks, 16);
  const auto band_begin = [&](uint32_t band) {
    return std::min(listed_cols, (band * blocks / bands) * kBlock);
  };

  uint16_t* bins = static_cast<uint16_t*>(malloc(lsd_array_bytes(pixels, sizeof(uint16_t))));
  if (bins == nullptr) lsd_fail("not enough memory.");
  // Written by the bands at once: in small pages, their faults would queue on one lock.
  advise_huge_pages(bins, pixels * sizeof(uint16_t));
  std::vector<size_t> count(static_cast<size_t>(bands) * kMagnitudeBins, 0);
  vistrel_parallel::parallel_for(cv::Range(0, static_cast<int>(bands)), [&](const cv::Range& r) {
    for (int band = r.start; band < r.end; ++band) {
      const uint32_t x0 = band_begin(band);
      const uint32_t x1 = band_begin(band + 1);
      size_t* band_count = count.data() + static_cast<size_t>(band) * kMagnitudeBins;
      for (uint32_t y = 0; y < listed_rows; ++y) {
        const size_t row = static_cast<size_t>(y) * cols;
        for (uint32_t x = x0; x < x1; ++x) {
          if (ang[row + x] == ANGLE_UNDEFINED) {
            bins[row + x] = kNoSeed;
            continue;
          }
          const int bin = magnitude_bin(mag[row + x], max_magnitude);
          // The seed's isolation flag travels in the top bit, read in row order too.
          const bool isolated = alone != nullptr && alone[row + x] != 0;
          bins[row + x] = static_cast<uint16_t>(bin | (isolated ? kAloneBit : 0));
          ++band_count[bin];
        }
      }
    }
  });
  // First place of each band's seeds of each bin: bins from the highest down, and within a
  // bin the bands from left to right.
  std::vector<size_t> next(count.size(), 0);
  size_t place = 0;
  for (int bin = kMagnitudeBins - 1; bin >= 0; --bin) {
    for (uint32_t band = 0; band < bands; ++band) {
      const size_t at = static_cast<size_t>(band) * kMagnitudeBins + bin;
      next[at] = place;
      place += count[at];
    }
  }

  // Reading the bin image down its columns would touch a new row, and nearly always a new
  // page, at every pixel; instead a block of columns is first turned on its side in a small
  // buffer, row by row, and then read column after column from there.
  vistrel_parallel::parallel_for(cv::Range(0, static_cast<int>(bands)), [&](const cv::Range& r) {
    std::vector<uint16_t> block(static_cast<size_t>(kBlock) * listed_rows);
    for (int band = r.start; band < r.end; ++band) {
      size_t* band_next = next.data() + static_cast<size_t>(band) * kMagnitudeBins;
      const uint32_t band_end = band_begin(band + 1);
      for (uint32_t x0 = band_begin(band); x0 < band_end; x0 += kBlock) {
        const uint32_t width = std::min(kBlock, band_end - x0);
        for (uint32_t y = 0; y < listed_rows; ++y) {
          const uint16_t* row = bins + static_cast<size_t>(y) * cols + x0;
          for (uint32_t k = 0; k < width; ++k) {
            block[static_cast<size_t>(k) * listed_rows + y] = row[k];
          }
        }
        for (uint32_t k = 0; k < width; ++k) {
          const uint32_t x = x0 + k;
          const uint16_t* column = block.data() + static_cast<size_t>(k) * listed_rows;
          for (uint32_t y = 0; y < listed_rows; ++y) {
            const uint16_t value = column[y];
            if (value == kNoSeed) continue;
            const size_t place_of_seed = band_next[value & kBinMask]++;
            PixelPoint& seed = seeds[place_of_seed];
            seed.x = static_cast<int32_t>(x);
            seed.y = static_cast<int32_t>(y);
            if (seed_alone != nullptr) {
              seed_alone[place_of_seed] = (value & kAloneBit) != 0 ? 1 : 0;
            }
          }
        }
      }
    }
  });
  free(bins);
  return place;
}
