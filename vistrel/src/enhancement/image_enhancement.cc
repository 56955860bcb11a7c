// Retinex enhancement of the colour photo with one common gain per pixel.
//
// The steps are those of the straightforward form (reference_forms.cc), OpenCV call for
// OpenCV call, but every step that works pixel by pixel runs on row strips: all the steps of
// one strip in sequence while its planes are in cache, the strips in parallel. Only the blur
// and the two whole-image statistics (the retinex's range and its histogram) need the whole
// plane, so they split the work into three passes.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "enhancement/balance_table.h"
#include "enhancement/retinex_steps.h"
#include "enhancement/row_strips.h"
#include "vistrel/enhancement.h"

namespace {

void split_as_float(const cv::Mat& image, std::vector<cv::Mat>& planes) {
  cv::Mat as_float;
  image.convertTo(as_float, CV_32F, 1.0, 0.0);
  cv::split(as_float, planes);
}

// Intensity, kept at least 1 so that its logarithm is defined. Each step is a float
// operation of its own (in particular an exact division by 3, not a scale by 1/3).
void intensity_of(const std::vector<cv::Mat>& planes, cv::Mat& intensity) {
  cv::add(planes[0], planes[1], intensity);
  cv::add(intensity, planes[2], intensity);
  cv::divide(intensity, cv::Scalar::all(3.0), intensity);
  cv::add(intensity, cv::Scalar::all(1.0), intensity);
}

// The scale and offset with which cv::normalize(NORM_MINMAX, 0 ... 255, CV_8U) converts a
// plane whose values span [lowest, highest].
void normalisation_of(double lowest, double highest, double& scale, double& shift) {
  const double dmin = 0.0;
  const double dmax = 255.0;
  scale = (dmax - dmin) * (highest - lowest > DBL_EPSILON ? 1.0 / (highest - lowest) : 0.0);
  shift = dmin - lowest * scale;
}

}  // namespace

cv::Mat enhance_image(const cv::Mat& image, const std::vector<float>& sigmas) {
  CV_Assert(!image.empty() && image.type() == CV_8UC3 && !sigmas.empty());
  const int rows = image.rows;
  const int cols = image.cols;

  cv::Mat intensity(rows, cols, CV_32FC1);
  for_each_row_strip(rows, cols, [&](int r0, int r1) {
    std::vector<cv::Mat> planes;
    split_as_float(image.rowRange(r0, r1), planes);
    cv::Mat strip = intensity.rowRange(r0, r1);
    intensity_of(planes, strip);
  });

  // Multi-scale retinex: the sum of the single-scale ones, then their mean. The mean's range
  // is gathered per strip (strips are numbered by their first row) and combined after.
  cv::Mat sum = cv::Mat::zeros(rows, cols, CV_32FC1);
  const double count = static_cast<double>(sigmas.size());
  std::vector<double> lowest(rows, std::numeric_limits<double>::infinity());
  std::vector<double> highest(rows, -std::numeric_limits<double>::infinity());
  for (size_t s = 0; s < sigmas.size(); ++s) {
    const cv::Mat blurred = gaussian_filter(intensity, 0, sigmas[s]);
    const bool last = s + 1 == sigmas.size();
    for_each_row_strip(rows, cols, [&](int r0, int r1) {
      cv::Mat strip = sum.rowRange(r0, r1);
      cv::add(strip, retinex_of_surround(intensity.rowRange(r0, r1), blurred.rowRange(r0, r1)),
              strip);
      if (!last) return;
      cv::divide(strip, cv::Scalar::all(count), strip);
      cv::minMaxIdx(strip, &lowest[r0], &highest[r0]);
    });
  }
  const cv::Mat& mean = sum;
  double scale, shift;
  normalisation_of(*std::min_element(lowest.begin(), lowest.end()),
                   *std::max_element(highest.begin(), highest.end()), scale, shift);

  // Normalised retinex and its histogram, counted exactly per strip and summed.
  cv::Mat retinex(rows, cols, CV_8UC1);
  std::vector<std::vector<int64_t>> counts(rows);
  for_each_row_strip(rows, cols, [&](int r0, int r1) {
    cv::Mat strip = retinex.rowRange(r0, r1);
    mean.rowRange(r0, r1).convertTo(strip, CV_8U, scale, shift);
    std::vector<int64_t>& c = counts[r0];
    c.assign(kBalanceLevels, 0);
    for (int r = 0; r < strip.rows; ++r) {
      const uchar* p = strip.ptr<uchar>(r);
      for (int x = 0; x < cols; ++x) ++c[p[x]];
    }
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

  cv::Mat result(rows, cols, CV_8UC3);
  for_each_row_strip(rows, cols, [&](int r0, int r1) {
    std::vector<cv::Mat> planes;
    split_as_float(image.rowRange(r0, r1), planes);
    cv::Mat balanced;
    if (table.empty()) {
      balanced = retinex.rowRange(r0, r1);
    } else {
      cv::LUT(retinex.rowRange(r0, r1), table, balanced);
    }

    cv::Mat brightest;
    cv::max(planes[0], planes[1], brightest);
    cv::max(brightest, planes[2], brightest);
    cv::add(brightest, cv::Scalar::all(1.0), brightest);

    // One gain for all three channels keeps the pixel's chromaticity. 256 / (max + 1) bounds
    // it so that the brightest channel stays below 256.
    cv::Mat balanced_float;
    balanced.convertTo(balanced_float, CV_32F, 1.0, 0.0);
    cv::Mat bound, carried, gain;
    cv::divide(256.0, brightest, bound);
    cv::divide(balanced_float, intensity.rowRange(r0, r1), carried);
    cv::min(bound, carried, gain);

    for (cv::Mat& plane : planes) {
      cv::multiply(gain, plane, plane);
      cv::threshold(plane, plane, 255.0, 255.0, cv::THRESH_TRUNC);
      cv::threshold(plane, plane, 0.0, 0.0, cv::THRESH_TOZERO);
    }
    cv::Mat merged;
    cv::merge(planes, merged);
    cv::Mat strip = result.rowRange(r0, r1);
    merged.convertTo(strip, CV_8U, 1.0, 0.0);
  });
  return result;
}
