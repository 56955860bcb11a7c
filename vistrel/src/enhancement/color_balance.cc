// Stretch of each 8-bit plane between its 1 % and 99 % points.
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "enhancement/color_balance.h"
#include "vistrel/enhancement.h"

namespace vistrel {

namespace {

// Expects 8-bit data, since the table is indexed by pixel value. The histogram is taken from
// channel 0.
cv::Mat balance_plane(const cv::Mat& plane, float low_threshold, float high_threshold) {
  const int channels[] = {0};
  const int hist_size[] = {kBalanceLevels};
  // The upper bound of a histogram range is exclusive, so 256 is needed to count value 255.
  const float range[] = {0.0f, static_cast<float>(kBalanceLevels)};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&plane, 1, channels, cv::Mat(), hist, 1, hist_size, ranges, true, false);
  const cv::Mat table = balance_table(hist.ptr<float>(), low_threshold, high_threshold);
  // Cloned so that the result has its own pixels, as the look-up result does.
  if (table.empty()) return plane.clone();
  cv::Mat balanced;
  cv::LUT(plane, table, balanced);
  return balanced;
}

}  // namespace

void balance_thresholds(int cols, int rows, float& low_threshold, float& high_threshold) {
  // The pixel count is formed in 64 bits: cols * rows may exceed int.
  const float pixels = static_cast<float>(static_cast<int64_t>(cols) * rows);
  // For 200 x 100 pixels the thresholds are 200 and 19800.
  low_threshold = pixels * 0.01f;
  high_threshold = pixels * 0.99f;
}

cv::Mat balance_table(const float* hist, float low_threshold, float high_threshold) {
  // Counts are accumulated in float, as the thresholds are.
  float cdf = 0.0f;
  int low = 0;
  // Stays at the top level if the float sum never reaches the high threshold.
  int high = kBalanceLevels - 1;
  bool low_found = false;
  for (int i = 0; i < kBalanceLevels; ++i) {
    cdf += hist[i];
    if (!low_found && cdf >= low_threshold) {
      low = i;
      low_found = true;
    }
    // Tested after the low point in the same pass, so a single bin that crosses both thresholds
    // gives low == high.
    if (cdf >= high_threshold) {
      high = i;
      break;
    }
  }
  // Also keeps the span below from being zero, as in a plane of one uniform value.
  if (low == high) return cv::Mat();

  cv::Mat table(1, kBalanceLevels, CV_8U);
  const float span = static_cast<float>(high - low);
  for (int v = 0; v < kBalanceLevels; ++v) {
    uchar entry;
    if (v < low) {
      entry = 0;
    } else if (v > high) {
      entry = 255;
    } else {
      // std::round rounds half away from zero; cv::saturate_cast would round half to even.
      const float scaled = std::round(static_cast<float>(v - low) * 255.0f / span);
      // With low 50 and high 200, value 80 becomes 30 * 255 / 150 = 51. The value is already whole
      // here, so the cast drops nothing.
      entry = static_cast<uchar>(scaled < 0.0f ? 0.0f : (scaled > 255.0f ? 255.0f : scaled));
    }
    table.at<uchar>(v) = entry;
  }
  return table;
}

}  // namespace vistrel

cv::Mat color_balance(const cv::Mat& image) {
  using vistrel::balance_plane;
  using vistrel::balance_thresholds;
  float low_threshold, high_threshold;
  // Split planes have the image's dimensions, so one pair of thresholds serves all three.
  balance_thresholds(image.cols, image.rows, low_threshold, high_threshold);

  if (image.channels() != 3) return balance_plane(image, low_threshold, high_threshold);
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  // Each plane gets a table from its own histogram, so the balance between the channels can
  // change.
  for (cv::Mat& plane : planes) plane = balance_plane(plane, low_threshold, high_threshold);
  cv::Mat merged;
  cv::merge(planes, merged);
  return merged;
}
