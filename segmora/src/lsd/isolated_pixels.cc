/*
 * Flags each pixel that has an angle which no neighbour matches within a tolerance. Rows run in
 * parallel: the angles are only read and each row writes its own stretch of flags, so no locking
 * is needed. Border pixels go through a scan clamped to the image, interior ones through an SSE2
 * loop in pairs, then a scalar loop for what the pairs leave. The three paths must agree, so a
 * change to the alignment rule has to reach each of them.
 */
#include "lsd/isolated_pixels.h"

#include <algorithm>
#include <cstddef>

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel_loop.h"

#include "angle_constants.h"
#include "lsd/angle_undefined.h"
#include "lsd/region_growing.h"

namespace {

// mark_isolated's test for a pixel next to the image's edge, where only neighbours inside count.
bool isolated_at_edge(const double* ang, int cols, int rows, int x, int y, double prec) {
  const double theta = ang[static_cast<size_t>(x) + static_cast<size_t>(y) * cols];
  if (theta == ANGLE_UNDEFINED) return false;
  // Clamping leaves three neighbours at a corner of a larger image and none in a 1x1 image, where
  // a pixel with an angle therefore counts as isolated.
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
      // On the first and last rows, up or down would point outside the image; below 3 columns
      // there is no interior pixel.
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
        // Clearing the sign bit gives the absolute difference. Past fold_at it is measured the
        // other way round the circle: 3.1 against -3.1 differs by 6.2, which folds to about 0.08.
        __m128d d = _mm_andnot_pd(sign, _mm_sub_pd(t, a));
        const __m128d folded = _mm_andnot_pd(sign, _mm_sub_pd(d, turn));
        const __m128d far = _mm_cmpgt_pd(d, fold_at);
        d = _mm_or_pd(_mm_and_pd(far, folded), _mm_andnot_pd(far, d));
        return _mm_and_pd(_mm_cmpneq_pd(a, undefined), _mm_cmple_pd(d, tolerance));
      };
      // The right-hand loads reach column x + 2, which must stay inside the row. With 7 columns
      // the pairs start at 1 and 3, and column 5 falls to the scalar loop.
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
        // A lane is set only where the pixel has an angle and no neighbour matched; bit 0 belongs
        // to x, bit 1 to x + 1.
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
