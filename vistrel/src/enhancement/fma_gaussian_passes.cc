// Row and column passes of the float Gaussian as chains of fused multiply-adds.
#include "enhancement/fma_gaussian_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "parallel_loop.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VISTREL_FMA_PASSES 1
#include <immintrin.h>
#endif

namespace vistrel {

namespace {

#if VISTREL_FMA_PASSES

#define VISTREL_AVX2_FMA __attribute__((target("avx2,fma")))

// Chains side by side: eight vectors of eight floats. Enough independent multiply-adds to
// keep both FMA units busy through their latency, few enough to stay in registers.
constexpr int kVectors = 8;
constexpr int kBlock = 8 * kVectors;

// Lanes of the vectors of a tail of `count` values (fewer than kBlock): every lane of the
// first vectors, the first count % 8 of the last one when it is partial.
template <int N>
VISTREL_AVX2_FMA void tail_masks(int count, __m256i (&mask)[N]) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int j = 0; j < N; ++j) mask[j] = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - 8 * j), lane);
}

// The row chains of the last `count` (at most 8 N) outputs, side by side as in a full block:
// the chains are short of a block only in number, and each is still the same sequence of
// fused multiply-adds, so the values are those of one chain at a time. Masked lanes neither
// read nor write memory.
template <int N>
VISTREL_AVX2_FMA void row_tail(const float* bordered, const float* kernel, int taps, float* out,
                               int count) {
  __m256i mask[N];
  tail_masks<N>(count, mask);
  __m256 s[N];
  for (int j = 0; j < N; ++j) s[j] = _mm256_setzero_ps();
  for (int k = 0; k < taps; ++k, ++bordered) {
    const __m256 f = _mm256_set1_ps(kernel[k]);
    for (int j = 0; j < N; ++j) {
      s[j] = _mm256_fmadd_ps(_mm256_maskload_ps(bordered + 8 * j, mask[j]), f, s[j]);
    }
  }
  for (int j = 0; j < N; ++j) _mm256_maskstore_ps(out + 8 * j, mask[j], s[j]);
}

// One row: out[x] = fma(...fma(fma(b[x], k[0], 0), ...), b[x + n - 1], k[n - 1]) for the
// bordered row b of cols + n - 1 values.
VISTREL_AVX2_FMA void row_chains(const float* bordered, const float* kernel, int taps, float* out,
                                 int cols) {
  int x = 0;
  for (; x + kBlock <= cols; x += kBlock) {
    __m256 s[kVectors];
    for (int j = 0; j < kVectors; ++j) s[j] = _mm256_setzero_ps();
    const float* p = bordered + x;
    for (int k = 0; k < taps; ++k, ++p) {
      const __m256 f = _mm256_set1_ps(kernel[k]);
      for (int j = 0; j < kVectors; ++j)
        s[j] = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8 * j), f, s[j]);
    }
    for (int j = 0; j < kVectors; ++j) _mm256_storeu_ps(out + x + 8 * j, s[j]);
  }
  // The rest side by side too: one chain at a time waits on each multiply-add's latency, and
  // made a width just short of a block (1662 = 25 blocks + 62) cost as much as 1920.
  const int count = cols - x;
  switch ((count + 7) / 8) {
    case 1:
      return row_tail<1>(bordered + x, kernel, taps, out + x, count);
    case 2:
      return row_tail<2>(bordered + x, kernel, taps, out + x, count);
    case 3:
      return row_tail<3>(bordered + x, kernel, taps, out + x, count);
    case 4:
      return row_tail<4>(bordered + x, kernel, taps, out + x, count);
    case 5:
      return row_tail<5>(bordered + x, kernel, taps, out + x, count);
    case 6:
      return row_tail<6>(bordered + x, kernel, taps, out + x, count);
    case 7:
      return row_tail<7>(bordered + x, kernel, taps, out + x, count);
    case 8:
      return row_tail<8>(bordered + x, kernel, taps, out + x, count);
    default:
      return;
  }
}

// The column chains of `count` (at most 8 N) outputs from x on, as row_tail does for a row.
template <int N>
VISTREL_AVX2_FMA void column_tail(const float* const* centre, const float* half, int radius,
                                  float* out, int x, int count) {
  __m256i mask[N];
  tail_masks<N>(count, mask);
  const __m256 f0 = _mm256_set1_ps(half[0]);
  __m256 s[N];
  for (int j = 0; j < N; ++j) {
    s[j] = _mm256_fmadd_ps(_mm256_maskload_ps(centre[0] + x + 8 * j, mask[j]), f0,
                           _mm256_setzero_ps());
  }
  for (int k = 1; k <= radius; ++k) {
    const __m256 f = _mm256_set1_ps(half[k]);
    const float* below = centre[k] + x;
    const float* above = centre[-k] + x;
    for (int j = 0; j < N; ++j) {
      const __m256 pair = _mm256_add_ps(_mm256_maskload_ps(below + 8 * j, mask[j]),
                                        _mm256_maskload_ps(above + 8 * j, mask[j]));
      s[j] = _mm256_fmadd_ps(pair, f, s[j]);
    }
  }
  for (int j = 0; j < N; ++j) _mm256_maskstore_ps(out + x + 8 * j, mask[j], s[j]);
}

// Columns [x0, x1) of one output row from the rows around it: centre[k] is the row k below
// the output row (negative k above), half[k] the tap k away from the centre.
VISTREL_AVX2_FMA void column_chains(const float* const* centre, const float* half, int radius,
                                    float* out, int x0, int x1) {
  int x = x0;
  const __m256 zero = _mm256_setzero_ps();
  const __m256 f0 = _mm256_set1_ps(half[0]);
  for (; x + kBlock <= x1; x += kBlock) {
    __m256 s[kVectors];
    for (int j = 0; j < kVectors; ++j) {
      s[j] = _mm256_fmadd_ps(_mm256_loadu_ps(centre[0] + x + 8 * j), f0, zero);
    }
    for (int k = 1; k <= radius; ++k) {
      const __m256 f = _mm256_set1_ps(half[k]);
      const float* below = centre[k] + x;
      const float* above = centre[-k] + x;
      for (int j = 0; j < kVectors; ++j) {
        const __m256 pair =
            _mm256_add_ps(_mm256_loadu_ps(below + 8 * j), _mm256_loadu_ps(above + 8 * j));
        s[j] = _mm256_fmadd_ps(pair, f, s[j]);
      }
    }
    for (int j = 0; j < kVectors; ++j) _mm256_storeu_ps(out + x + 8 * j, s[j]);
  }
  const int count = x1 - x;
  switch ((count + 7) / 8) {
    case 1:
      return column_tail<1>(centre, half, radius, out, x, count);
    case 2:
      return column_tail<2>(centre, half, radius, out, x, count);
    case 3:
      return column_tail<3>(centre, half, radius, out, x, count);
    case 4:
      return column_tail<4>(centre, half, radius, out, x, count);
    case 5:
      return column_tail<5>(centre, half, radius, out, x, count);
    case 6:
      return column_tail<6>(centre, half, radius, out, x, count);
    case 7:
      return column_tail<7>(centre, half, radius, out, x, count);
    case 8:
      return column_tail<8>(centre, half, radius, out, x, count);
    default:
      return;
  }
}

// Columns per block of the column pass: its 2 * radius + 1 rows of a block (163 x 512 bytes
// for the retinex's kernel) stay in the core's L2 cache while the block is walked down.
constexpr int kColumnBlock = 128;

void run_passes(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& work, cv::Mat& blurred) {
  const int rows = image.rows;
  const int cols = image.cols;
  const int taps = kernel.rows * kernel.cols;
  const int radius = taps / 2;
  // The filter's taps in the buffer's precision, as cv::sepFilter2D converts them.
  std::vector<float> taps_f(taps);
  for (int k = 0; k < taps; ++k) taps_f[k] = static_cast<float>(kernel.at<double>(k));
  const float* half = taps_f.data() + radius;

  // Where each bordered position reads from, along a row and down a column.
  std::vector<int> from_column(cols + 2 * radius);
  for (int i = 0; i < cols + 2 * radius; ++i) {
    from_column[i] = cv::borderInterpolate(i - radius, cols, cv::BORDER_REFLECT_101);
  }
  work.create(rows, cols, CV_32FC1);
  blurred.create(rows, cols, CV_32FC1);
  std::vector<const float*> row_at(rows + 2 * radius);
  for (int i = 0; i < rows + 2 * radius; ++i) {
    row_at[i] = work.ptr<float>(cv::borderInterpolate(i - radius, rows, cv::BORDER_REFLECT_101));
  }

  const int strips = std::max(1, std::min(rows, 8 * cv::getNumThreads()));
  vistrel_parallel::parallel_for(
      cv::Range(0, rows),
      [&](const cv::Range& range) {
        std::vector<float> bordered(cols + 2 * radius);
        for (int y = range.start; y < range.end; ++y) {
          const float* in = image.ptr<float>(y);
          for (int i = 0; i < cols + 2 * radius; ++i) bordered[i] = in[from_column[i]];
          row_chains(bordered.data(), taps_f.data(), taps, work.ptr<float>(y), cols);
        }
      },
      strips);
  vistrel_parallel::parallel_for(
      cv::Range(0, rows),
      [&](const cv::Range& range) {
        for (int x0 = 0; x0 < cols; x0 += kColumnBlock) {
          const int x1 = std::min(cols, x0 + kColumnBlock);
          for (int y = range.start; y < range.end; ++y) {
            column_chains(row_at.data() + y + radius, half, radius, blurred.ptr<float>(y), x0, x1);
          }
        }
      },
      strips);
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// Holds the passes against cv::sepFilter2D on planes whose widths leave every tail of its
// loops (15 past a multiple of 16 takes each of OpenCV's shorter loops once) and whose
// heights, below the kernel's radius, reflect the borders many times. Signed values make
// the products' signs vary.
bool reproduces_opencv() {
  struct Probe {
    int rows, cols, taps;
    double sigma;
  };
  const Probe probes[] = {
      {9, 31, 163, 25.0}, {3, 1327, 163, 25.0}, {21, 47, 7, 1.6}, {1, 1, 9, 3.0}};
  for (const Probe& p : probes) {
    cv::Mat plane(p.rows, p.cols, CV_32FC1);
    cv::RNG rng(p.rows * 131 + p.cols);
    rng.fill(plane, cv::RNG::UNIFORM, -300.0, 300.0);
    const cv::Mat kernel = cv::getGaussianKernel(p.taps, p.sigma, CV_64F);
    cv::Mat expected, work, blurred;
    cv::sepFilter2D(plane, expected, -1, kernel, kernel, cv::Point(-1, -1), 0.0,
                    cv::BORDER_REFLECT_101);
    run_passes(plane, kernel, work, blurred);
    if (!identical(expected, blurred)) return false;
  }
  return true;
}

#endif

}  // namespace

bool fma_gaussian_passes_available() {
#if VISTREL_FMA_PASSES
  // With its optimised code switched off (cv::setUseOptimized(false)) OpenCV filters with
  // its plain loops, whose bits these passes do not give; they are then left to OpenCV, and
  // checked only once it filters with its optimised kernels.
  if (!cv::useOptimized()) return false;
  static const bool available =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && reproduces_opencv();
  return available;
#else
  return false;
#endif
}

void fma_gaussian_passes(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& work,
                         cv::Mat& blurred) {
  CV_Assert(image.type() == CV_32FC1 && !image.isSubmatrix() && kernel.type() == CV_64FC1);
  const int taps = kernel.rows * kernel.cols;
  CV_Assert(taps >= 7 && taps % 2 == 1 && (kernel.rows == 1 || kernel.cols == 1));
#if VISTREL_FMA_PASSES
  run_passes(image, kernel, work, blurred);
#else
  (void)work;
  (void)blurred;
  CV_Error(cv::Error::StsNotImplemented, "the FMA passes need an x86-64 compiler with AVX2");
#endif
}

}  // namespace vistrel
