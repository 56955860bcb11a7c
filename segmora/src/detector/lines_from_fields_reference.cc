// lines_from_fields in its straightforward form: every step over the whole image, pixels
// reached through at<>(), the outlier filter on whole-image fields. The optimised form must
// give it bit for bit.
#include "detector/lines_from_fields_reference.h"

#include "detector/angle_field_reference.h"
#include "detector/lines_from_fields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "angle_constants.h"
#include "detector/angle_field.h"
#include "detector/outlier_filter.h"
#include "lsd/detect_segments.h"

DetectorFields detector_fields_reference(const cv::Mat& image, const cv::Mat& distance_field,
                                         const cv::Mat& line_level, float gradnorm_threshold) {
  // A distance that is not a finite number (a network can emit one) carries no magnitude,
  // so it costs its own pixel instead of poisoning a region's weights in the detector.
  // The distance is read in single precision, as the networks give it: a field of another
  // type is converted first instead of having its bytes read as floats.
  cv::Mat distance32;
  distance_field.convertTo(distance32, CV_32F);
  cv::Mat magnitude32(distance32.rows, distance32.cols, CV_32F);
  for (int i = 0; i < distance32.rows; ++i) {
    for (int j = 0; j < distance32.cols; ++j) {
      const float distance = distance32.at<float>(i, j);
      magnitude32.at<float>(i, j) =
          std::isfinite(distance) ? std::max(kLineNeighbourhood - distance, 0.0f) : 0.0f;
    }
  }
  DetectorFields fields;
  magnitude32.convertTo(fields.gradient_magnitude, CV_64F, 1.0, 0.0);

  cv::Mat normal_angle;
  line_level.convertTo(normal_angle, CV_64F);
  normal_angle -= kHalfPi;
  fields.level_line_angle = prepare_angle_field_reference(normal_angle, image, true);

  // Only pixels present in both fields are visited. A pixel of zero magnitude never keeps
  // an orientation, whatever the threshold: regions of zero weight cannot be fitted.
  const double threshold = gradnorm_threshold;
  cv::Mat& angle = fields.level_line_angle;
  const int rows = std::min(angle.rows, fields.gradient_magnitude.rows);
  const int cols = std::min(angle.cols, fields.gradient_magnitude.cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double m = fields.gradient_magnitude.at<double>(i, j);
      if (threshold > m || m == 0.0) angle.at<double>(i, j) = ANGLE_UNDEFINED;
    }
  }
  // A predicted angle that is not finite leaves no usable orientation either.
  for (int i = 0; i < angle.rows; ++i) {
    for (int j = 0; j < angle.cols; ++j) {
      if (!std::isfinite(angle.at<double>(i, j))) angle.at<double>(i, j) = ANGLE_UNDEFINED;
    }
  }
  return fields;
}

std::vector<cv::Vec4f> lines_from_fields_reference(
    const cv::Mat& image, const cv::Mat& distance_field, const cv::Mat& line_level,
    const std::string& mode, float gradnorm_threshold, bool nfa_on_image_gradient) {
  const DetectorFields fields =
      detector_fields_reference(image, distance_field, line_level, gradnorm_threshold);
  // Both fields are always given here, so an empty one is a field of the wrong size, not one
  // left out: the detector would take a missing field as leave to use the image's own
  // gradient, and the outlier filter would then sample a field that has no pixels.
  if (!image.empty() && fields.gradient_magnitude.empty()) {
    throw std::runtime_error(kGradnormMismatch);
  }
  if (!image.empty() && fields.level_line_angle.empty()) {
    throw std::runtime_error(kGradangleMismatch);
  }
  std::vector<cv::Vec4f> segments =
      detect_segments(image, kScale, kSigmaScale, kDensityThreshold, fields.gradient_magnitude,
                      fields.level_line_angle, nfa_on_image_gradient);
  if (mode.empty()) return segments;

  const OutlierThresholds thresholds = outlier_thresholds(mode);
  cv::Mat normal_angle;
  line_level.convertTo(normal_angle, CV_32F);
  normal_angle -= static_cast<float>(kHalfPi);
  return filter_outlier_lines(image, segments, distance_field, normal_angle,
                              thresholds.min_inlier_ratio, thresholds.max_distance,
                              thresholds.max_angle_gap)
      .first;
}
