// Retinex enhancement of the colour photo with one common gain per pixel.
//
// The steps are those of the straightforward form (image_enhancement_reference.cc), but every step
// that works pixel by pixel runs on row strips, the strips in parallel, and the plain float steps
// of a pixel (sums, products, quotients, minima, thresholds) are done together in one loop:
// each is a single IEEE operation, so doing it in a loop of its own or in OpenCV's gives the
// same bits. The logarithm and the conversion of the normalisation stay OpenCV's, called on
// the strip. Only the blur and the two whole-image statistics (the retinex's range and its
// histogram) need the whole plane, so they split the work into passes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "enhancement/color_balance.h"
#include "enhancement/gaussian_filter.h"
#include "enhancement/row_strips.h"
#include "vistrel/enhancement.h"

namespace {

using vistrel::balance_table;
using vistrel::balance_thresholds;
using vistrel::gaussian_filter_into;
using vistrel::kBalanceLevels;

// 1 / ln 10 rounded to single precision: the float product with it is the one that the
// whole-image form's double scale gives.
constexpr float kLog10OfE = 0.4342944920063019f;

// The scale and offset with which cv::normalize(NORM_MINMAX, 0 ... 255, CV_8U) converts a
// plane whose values span [lowest, highest].
void normalisation_of(double lowest, double highest, double& scale, double& shift) {
  const double dmin = 0.0;
  const double dmax = 255.0;
  scale = (dmax - dmin) * (highest - lowest > DBL_EPSILON ? 1.0 / (highest - lowest) : 0.0);
  shift = dmin - lowest * scale;
}

#if CV_SIMD128
// Widens 16 bytes to four vectors of 4 floats, in order.
void widen(const cv::v_uint8x16& v, cv::v_float32x4 out[4]) {
  cv::v_uint16x8 lo, hi;
  cv::v_expand(v, lo, hi);
  cv::v_uint32x4 a, b, c, d;
  cv::v_expand(lo, a, b);
  cv::v_expand(hi, c, d);
  out[0] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(a));
  out[1] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b));
  out[2] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(c));
  out[3] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(d));
}

// The intensity of a row, 16 pixels at a time, with the scalar loop's operations; returns
// the first pixel left for the scalar loop.
int intensity_16(const uchar* in, float* out, int cols) {
  const cv::v_float32x4 three = cv::v_setall_f32(3.0f);
  const cv::v_float32x4 one = cv::v_setall_f32(1.0f);
  int x = 0;
  for (; x + 16 <= cols; x += 16) {
    cv::v_uint8x16 planes[3];
    cv::v_load_deinterleave(in + 3 * x, planes[0], planes[1], planes[2]);
    cv::v_float32x4 f[3][4];
    for (int c = 0; c < 3; ++c) widen(planes[c], f[c]);
    for (int q = 0; q < 4; ++q) {
      cv::v_store(out + x + 4 * q, ((f[0][q] + f[1][q]) + f[2][q]) / three + one);
    }
  }
  return x;
}

// The gain step of a row, 16 pixels at a time; returns the first pixel left for the scalar
// loop. Lane by lane these are the scalar loop's IEEE operations: min and max of numbers
// (no value here is NaN) select what the comparisons select, and v_round rounds half to even
// as cvRound does.
int apply_gain_16(const uchar* in, const uchar* retinex, const float* intensity, const uchar* lut,
                  uchar* out, int cols) {
  const cv::v_float32x4 one = cv::v_setall_f32(1.0f);
  const cv::v_float32x4 full = cv::v_setall_f32(256.0f);
  const cv::v_float32x4 top = cv::v_setall_f32(255.0f);
  const cv::v_float32x4 zero = cv::v_setzero_f32();
  int x = 0;
  for (; x + 16 <= cols; x += 16) {
    cv::v_uint8x16 planes[3];
    cv::v_load_deinterleave(in + 3 * x, planes[0], planes[1], planes[2]);
    cv::v_float32x4 f[3][4];
    for (int c = 0; c < 3; ++c) widen(planes[c], f[c]);
    alignas(16) float balanced[16];
    for (int k = 0; k < 16; ++k) balanced[k] = static_cast<float>(lut[retinex[x + k]]);
    cv::v_int32x4 rounded[3][4];
    for (int q = 0; q < 4; ++q) {
      const cv::v_float32x4 brightest = cv::v_max(cv::v_max(f[0][q], f[1][q]), f[2][q]) + one;
      const cv::v_float32x4 bound = full / brightest;
      const cv::v_float32x4 carried =
          cv::v_load_aligned(balanced + 4 * q) / cv::v_load(intensity + x + 4 * q);
      const cv::v_float32x4 gain = cv::v_min(bound, carried);
      for (int c = 0; c < 3; ++c) {
        const cv::v_float32x4 v = cv::v_max(cv::v_min(gain * f[c][q], top), zero);
        rounded[c][q] = cv::v_round(v);
      }
    }
    cv::v_uint8x16 packed[3];
    for (int c = 0; c < 3; ++c) {
      packed[c] = cv::v_pack_u(cv::v_pack(rounded[c][0], rounded[c][1]),
                               cv::v_pack(rounded[c][2], rounded[c][3]));
    }
    cv::v_store_interleave(out + 3 * x, packed[0], packed[1], packed[2]);
  }
  return x;
}
#endif

}  // namespace

cv::Mat enhance_image(const cv::Mat& image, const std::vector<float>& sigmas) {
  CV_Assert(!image.empty() && image.type() == CV_8UC3 && !sigmas.empty());
  const int rows = image.rows;
  const int cols = image.cols;

  // Intensity, kept at least 1 so that its logarithm is defined: each step a float
  // operation of its own (in particular an exact division by 3, not a scale by 1/3).
  cv::Mat intensity(rows, cols, CV_32FC1);
  for_each_row_strip(rows, cols, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const uchar* in = image.ptr<uchar>(y);
      float* out = intensity.ptr<float>(y);
      int x = 0;
#if CV_SIMD128
      x = intensity_16(in, out, cols);
#endif
      for (; x < cols; ++x) {
        const float sum = (static_cast<float>(in[3 * x]) + static_cast<float>(in[3 * x + 1])) +
                          static_cast<float>(in[3 * x + 2]);
        out[x] = sum / 3.0f + 1.0f;
      }
    }
  });

  // Multi-scale retinex: the sum of the single-scale ones, then their mean. The planes are
  // walked as flat ranges of elements, so OpenCV's logarithm and conversion cut them where
  // they cut the whole plane; the mean's range is gathered per range and combined after.
  const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const size_t strips = element_strip_count(pixels);
  cv::Mat sum;
  const double count = static_cast<double>(sigmas.size());
  std::vector<double> lowest(strips, std::numeric_limits<double>::infinity());
  std::vector<double> highest(strips, -std::numeric_limits<double>::infinity());
  const float count_f = static_cast<float>(count);
  for (size_t s = 0; s < sigmas.size(); ++s) {
    cv::Mat work, blurred;
    gaussian_filter_into(intensity, 0, sigmas[s], work, blurred);
    const bool last = s + 1 == sigmas.size();
    // The sum starts from the first retinex (0 + x, as adding it to zeros gives); it takes
    // the plane of the first blur's row pass, which nothing reads any more.
    const bool first = s == 0;
    if (first) {
      if (work.size() == intensity.size() && work.type() == CV_32FC1 && work.isContinuous()) {
        sum = work;
      } else {
        sum.create(rows, cols, CV_32FC1);
      }
    }
    if (!blurred.isContinuous()) blurred = blurred.clone();
    for_each_element_strip(pixels, [&](int strip, size_t begin, size_t end) {
      const int n = static_cast<int>(end - begin);
      // The 1 is added after the blur, so the surround's logarithm stays defined.
      cv::Mat surround(1, n, CV_32FC1);
      const float* g = blurred.ptr<float>() + begin;
      float* sur = surround.ptr<float>();
      for (int i = 0; i < n; ++i) sur[i] = g[i] + 1.0f;
      cv::Mat log_intensity, log_surround;
      cv::log(cv::Mat(1, n, CV_32FC1, intensity.ptr<float>() + begin), log_intensity);
      cv::log(surround, log_surround);
      const float* li = log_intensity.ptr<float>();
      const float* ls = log_surround.ptr<float>();
      float* acc = sum.ptr<float>() + begin;
      if (first) {
        for (int i = 0; i < n; ++i) acc[i] = 0.0f + (li[i] * kLog10OfE - ls[i] * kLog10OfE);
      } else {
        for (int i = 0; i < n; ++i) acc[i] = acc[i] + (li[i] * kLog10OfE - ls[i] * kLog10OfE);
      }
      if (last) {
        for (int i = 0; i < n; ++i) acc[i] = acc[i] / count_f;
        cv::minMaxIdx(cv::Mat(1, n, CV_32FC1, acc), &lowest[strip], &highest[strip]);
      }
    });
  }
  double scale, shift;
  normalisation_of(*std::min_element(lowest.begin(), lowest.end()),
                   *std::max_element(highest.begin(), highest.end()), scale, shift);

  // Normalised retinex and its histogram, counted exactly per range and summed.
  cv::Mat retinex(rows, cols, CV_8UC1);
  std::vector<std::vector<int64_t>> counts(strips);
  for_each_element_strip(pixels, [&](int strip, size_t begin, size_t end) {
    const int n = static_cast<int>(end - begin);
    cv::Mat out(1, n, CV_8UC1, retinex.ptr<uchar>() + begin);
    cv::Mat(1, n, CV_32FC1, sum.ptr<float>() + begin).convertTo(out, CV_8U, scale, shift);
    std::vector<int64_t>& c = counts[strip];
    c.assign(kBalanceLevels, 0);
    const uchar* p = out.ptr<uchar>();
    for (int i = 0; i < n; ++i) ++c[p[i]];
  });
  std::vector<float> hist(kBalanceLevels, 0.0f);
  for (int b = 0; b < kBalanceLevels; ++b) {
    int64_t total = 0;
    for (const std::vector<int64_t>& c : counts) total += c.empty() ? 0 : c[b];
    // calcHist counts in int and converts each bin to float once, as this does.
    hist[b] = static_cast<float>(static_cast<int>(total));
  }
  float low_threshold, high_threshold;
  balance_thresholds(cols, rows, low_threshold, high_threshold);
  const cv::Mat table = balance_table(hist.data(), low_threshold, high_threshold);

  // The common gain: min(256 / (max + 1), C / I), applied to every channel and clipped to
  // 0 ... 255 (threshold's TRUNC, then TOZERO), rounded half to even as OpenCV converts.
  uchar identity[kBalanceLevels];
  for (int v = 0; v < kBalanceLevels; ++v) identity[v] = static_cast<uchar>(v);
  const uchar* lut = table.empty() ? identity : table.ptr<uchar>();
  cv::Mat result(rows, cols, CV_8UC3);
  for_each_row_strip(rows, cols, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const uchar* in = image.ptr<uchar>(y);
      const uchar* r = retinex.ptr<uchar>(y);
      const float* inten = intensity.ptr<float>(y);
      uchar* out = result.ptr<uchar>(y);
      int x = 0;
#if CV_SIMD128
      x = apply_gain_16(in, r, inten, lut, out, cols);
#endif
      for (; x < cols; ++x) {
        const float f[3] = {static_cast<float>(in[3 * x]), static_cast<float>(in[3 * x + 1]),
                            static_cast<float>(in[3 * x + 2])};
        const float brightest = std::max(std::max(f[0], f[1]), f[2]) + 1.0f;
        const float bound = 256.0f / brightest;
        const float carried = static_cast<float>(lut[r[x]]) / inten[x];
        const float gain = std::min(bound, carried);
        for (int c = 0; c < 3; ++c) {
          float v = gain * f[c];
          v = v > 255.0f ? 255.0f : v;
          v = v > 0.0f ? v : 0.0f;
          out[3 * x + c] = static_cast<uchar>(cvRound(v));
        }
      }
    }
  });
  return result;
}
