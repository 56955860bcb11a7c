#include "lsd/level_line_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel_loop.h"

#include "lsd/angle_undefined.h"
#include "lsd/difference_angle_table.h"
#include "lsd/nfa.h"

namespace {

// Marks a pixel that is not a seed in the bin image.
constexpr uint16_t kNoSeed = 0xFFFF;
// A seed's entry in the bin image: its bin (below 1024) and its isolation flag.
constexpr uint16_t kBinMask = 0x03FF;
constexpr uint16_t kAloneBit = 0x8000;

}  // namespace

void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad) {
  const uint32_t cols = in->cols;
  const uint32_t rows = in->rows;
  ImageDouble* ang = new_image_double(cols, rows);
  ImageDouble* mag = new_image_double(cols, rows);

  for (uint32_t x = 0; x < cols; ++x) ang->data[x] = ANGLE_UNDEFINED;
  const double* im = in->data;
  // Most photos are 8-bit, and there atan2 takes few distinct values: the table gives them
  // for a fraction of atan2's cost, once it exists.
  const size_t pixels = static_cast<size_t>(cols) * rows;
  const DifferenceAngleTable* table =
      threshold >= 0.0 && (pixels >= DifferenceAngleTable::kWorthBuildingPixels ||
                           DifferenceAngleTable::built())
          ? &DifferenceAngleTable::instance()
          : nullptr;
  // Row by row instead of column by column: every pixel is computed on its own, so the order
  // changes nothing but the memory traffic. Row 0 and column 0 keep undefined angles and the
  // zero magnitudes that new_image_double starts with.
  vistrel_parallel::parallel_for(cv::Range(1, static_cast<int>(rows)), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const size_t row = static_cast<size_t>(y) * cols;
      ang->data[row] = ANGLE_UNDEFINED;
      double* mag_row = mag->data + row;
      double* ang_row = ang->data + row;
      const double* above = im + row - cols;
      const double* here = im + row;
      // A local copy: the stores below could alias the captured one for all the compiler
      // knows, which would reload it for every pixel.
      const double limit = threshold;
      if (table != nullptr) {
        for (uint32_t x = 1; x < cols; ++x) {
          gradient_at(above[x - 1], above[x], here[x - 1], here[x], limit, *table, mag_row[x],
                      ang_row[x]);
        }
      } else {
        for (uint32_t x = 1; x < cols; ++x) {
          gradient_at(above[x - 1], above[x], here[x - 1], here[x], limit, mag_row[x], ang_row[x]);
        }
      }
    }
  });
  *angles = ang;
  *modgrad = mag;
}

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

namespace {

// mark_isolated's test for a pixel next to the image's edge, where only neighbours inside count.
bool isolated_at_edge(const double* ang, int cols, int rows, int x, int y, double prec) {
  const double theta = ang[static_cast<size_t>(x) + static_cast<size_t>(y) * cols];
  if (theta == ANGLE_UNDEFINED) return false;
  for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, rows - 1); ++ny) {
    for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, cols - 1); ++nx) {
      if (nx == x && ny == y) continue;
      if (angle_aligned(theta, ang[static_cast<size_t>(nx) + static_cast<size_t>(ny) * cols],
                        prec)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void mark_isolated(const ImageDouble* angles, double prec, unsigned char* alone) {
  const int cols = static_cast<int>(angles->cols);
  const int rows = static_cast<int>(angles->rows);
  const double* ang = angles->data;
  vistrel_parallel::parallel_for(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      unsigned char* out = alone + static_cast<size_t>(y) * cols;
      if (y == 0 || y == rows - 1 || cols < 3) {
        for (int x = 0; x < cols; ++x) out[x] = isolated_at_edge(ang, cols, rows, x, y, prec);
        continue;
      }
      const double* up = ang + static_cast<size_t>(y - 1) * cols;
      const double* mid = up + cols;
      const double* down = mid + cols;
      out[0] = isolated_at_edge(ang, cols, rows, 0, y, prec);
      out[cols - 1] = isolated_at_edge(ang, cols, rows, cols - 1, y, prec);
      int x = 1;
#if defined(__SSE2__)
      // Two pixels at a time, every test made without branching: on a photo most pixels
      // with an angle are isolated, so stopping early rarely saves anything. The same IEEE
      // operations as angle_aligned, so the same flags.
      const __m128d sign = _mm_set1_pd(-0.0);
      const __m128d fold_at = _mm_set1_pd(kThreeHalvesPi11);
      const __m128d turn = _mm_set1_pd(kTwoPi11);
      const __m128d undefined = _mm_set1_pd(ANGLE_UNDEFINED);
      const __m128d tolerance = _mm_set1_pd(prec);
      const auto aligned2 = [&](__m128d t, const double* at) {
        const __m128d a = _mm_loadu_pd(at);
        __m128d d = _mm_andnot_pd(sign, _mm_sub_pd(t, a));
        const __m128d folded = _mm_andnot_pd(sign, _mm_sub_pd(d, turn));
        const __m128d far = _mm_cmpgt_pd(d, fold_at);
        d = _mm_or_pd(_mm_and_pd(far, folded), _mm_andnot_pd(far, d));
        return _mm_and_pd(_mm_cmpneq_pd(a, undefined), _mm_cmple_pd(d, tolerance));
      };
      for (; x + 2 < cols; x += 2) {
        const __m128d t = _mm_loadu_pd(mid + x);
        __m128d any = aligned2(t, up + x - 1);
        any = _mm_or_pd(any, aligned2(t, mid + x - 1));
        any = _mm_or_pd(any, aligned2(t, down + x - 1));
        any = _mm_or_pd(any, aligned2(t, up + x));
        any = _mm_or_pd(any, aligned2(t, down + x));
        any = _mm_or_pd(any, aligned2(t, up + x + 1));
        any = _mm_or_pd(any, aligned2(t, mid + x + 1));
        any = _mm_or_pd(any, aligned2(t, down + x + 1));
        const int isolated = _mm_movemask_pd(_mm_andnot_pd(any, _mm_cmpneq_pd(t, undefined)));
        out[x] = static_cast<unsigned char>(isolated & 1);
        out[x + 1] = static_cast<unsigned char>((isolated >> 1) & 1);
      }
#endif
      for (; x + 1 < cols; ++x) {
        const double t = mid[x];
        if (t == ANGLE_UNDEFINED) {
          out[x] = 0;
          continue;
        }
        // Neighbours in region_grow's order of visit, so that the common case (the first
        // neighbour along the edge is aligned) stops early.
        const bool any = angle_aligned(t, up[x - 1], prec) || angle_aligned(t, mid[x - 1], prec) ||
                         angle_aligned(t, down[x - 1], prec) || angle_aligned(t, up[x], prec) ||
                         angle_aligned(t, down[x], prec) || angle_aligned(t, up[x + 1], prec) ||
                         angle_aligned(t, mid[x + 1], prec) || angle_aligned(t, down[x + 1], prec);
        out[x] = any ? 0 : 1;
      }
    }
  });
}

double LazyImageAngles::at(int x, int y) {
  const size_t cols = image->cols;
  const size_t adr = static_cast<size_t>(x) + static_cast<size_t>(y) * cols;
  if (known[adr]) return values[adr];
  double angle = ANGLE_UNDEFINED;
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
    if (it->x < 0 || it->y < 0 || it->x >= cols || it->y >= rows) continue;
    ++n;
    // isaligned, on the angle computed here.
    if (rec->prec < 0.0) lsd_fail("isaligned: 'prec' must be positive.");
    if (angle_aligned(rec->theta, angles->at(it->x, it->y), rec->prec)) ++k;
  }
  free(it);
  return nfa(n, k, rec->p, angles->log_tests);
}
