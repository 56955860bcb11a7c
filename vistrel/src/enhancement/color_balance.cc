// Stretch of each 8-bit plane between its 1 % and 99 % points.
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "vistrel/enhancement.h"

namespace {

constexpr int kLevels = 256;

cv::Mat balance_plane(const cv::Mat& plane, float low_threshold, float high_threshold) {
  const int channels[] = {0};
  const int hist_size[] = {kLevels};
  const float range[] = {0.0f, static_cast<float>(kLevels)};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&plane, 1, channels, cv::Mat(), hist, 1, hist_size, ranges, true, false);

  // Counts are accumulated in float, as the thresholds are.
  float cdf = 0.0f;
  int low = 0;
  int high = kLevels - 1;
  bool low_found = false;
  for (int i = 0; i < kLevels; ++i) {
    cdf += hist.at<float>(i);
    if (!low_found && cdf >= low_threshold) {
      low = i;
      low_found = true;
    }
    if (cdf >= high_threshold) {
      high = i;
      break;
    }
  }
  if (low == high) return plane.clone();

  cv::Mat table(1, kLevels, CV_8U);
  const float span = static_cast<float>(high - low);
  for (int v = 0; v < kLevels; ++v) {
    uchar entry;
    if (v < low) {
      entry = 0;
    } else if (v > high) {
      entry = 255;
    } else {
      // std::round rounds half away from zero; cv::saturate_cast would round half to even.
      const float scaled = std::round(static_cast<float>(v - low) * 255.0f / span);
      entry = static_cast<uchar>(scaled < 0.0f ? 0.0f : (scaled > 255.0f ? 255.0f : scaled));
    }
    table.at<uchar>(v) = entry;
  }
  cv::Mat balanced;
  cv::LUT(plane, table, balanced);
  return balanced;
}

}  // namespace

cv::Mat color_balance(const cv::Mat& image) {
  // The pixel count is formed in 64 bits: cols * rows may exceed int.
  const float pixels = static_cast<float>(static_cast<int64_t>(image.cols) * image.rows);
  const float low_threshold = pixels * 0.01f;
  const float high_threshold = pixels * 0.99f;

  if (image.channels() != 3) return balance_plane(image, low_threshold, high_threshold);
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  for (cv::Mat& plane : planes) plane = balance_plane(plane, low_threshold, high_threshold);
  cv::Mat merged;
  cv::merge(planes, merged);
  return merged;
}
