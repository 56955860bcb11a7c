#include "detector/lines_from_fields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "angle_constants.h"
#include "detector/angle_field.h"
#include "detector/outlier_filter.h"
#include "lsd/detect_segments.h"
#include "parallel_loop.h"

OutlierThresholds outlier_thresholds(const std::string& mode) {
  if (mode == "strict") {
    return {1.0f, static_cast<float>(0.2617993877991494), 0.5f};
  }
  return {1.5f, static_cast<float>(0.3490658503988659), 0.5f};
}

namespace {

// The magnitude the detector weighs a pixel by; a distance that is not a finite number (a
// network can emit one) carries none, so it costs its own pixel instead of poisoning a
// region's weights.
inline float magnitude_of(float distance) {
  return std::isfinite(distance) ? std::max(kLineNeighbourhood - distance, 0.0f) : 0.0f;
}

// The distance in single precision, as the networks give it and every step reads it: a field
// of another type is converted instead of having its bytes read as floats.
cv::Mat distance_in_float(const cv::Mat& distance_field) {
  if (distance_field.depth() == CV_32F) return distance_field;
  cv::Mat converted;
  distance_field.convertTo(converted, CV_32F);
  return converted;
}

// A line level of the image's size and one channel, or the image library's error of the first
// elementwise step of the angle field (the gradient angle less the folded normal angle).
void require_line_level_shape(const cv::Mat& line_level, const cv::Mat& image) {
  if (line_level.size() != image.size() || line_level.channels() != 1) {
    cv::Mat difference;
    cv::subtract(cv::Mat(image.size(), CV_32F, cv::Scalar(0)),
                 cv::Mat(line_level.size(), CV_32FC(line_level.channels()), cv::Scalar(0)),
                 difference);
  }
}

// The two fields, rows in parallel, each pixel through all the steps at once with the float
// and double steps of the definition; the gradient angle is only computed where the
// magnitude leaves the pixel an orientation. `Level` is the line level's element type: the
// networks' float, or double for a field of any other type (converted exactly at the entry),
// since the normal angle is formed in double from the value as given. The magnitude has the
// distance field's size and the angle the image's: pixels outside the distance field keep
// their orientation, as the weak-pixel test only visits pixels present in both.
template <typename Level>
DetectorFields fields_from(const cv::Mat& smoothed, const cv::Mat& distance32,
                           const cv::Mat& line_level, float gradnorm_threshold) {
  const int rows = line_level.rows;
  const int cols = line_level.cols;
  const int weighed_rows = distance32.rows;
  const int weighed_cols = distance32.cols;
  const double threshold = gradnorm_threshold;
  DetectorFields fields;
  fields.gradient_magnitude.create(weighed_rows, weighed_cols, CV_64F);
  fields.level_line_angle.create(rows, cols, CV_64F);
  vistrel_parallel::parallel_for(
      cv::Range(0, std::max(rows, weighed_rows)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
          double* magnitude = i < weighed_rows ? fields.gradient_magnitude.ptr<double>(i) : nullptr;
          if (i < weighed_rows && (i >= rows || weighed_cols != cols)) {
            // A distance field of another size than the image's gets its magnitude in a pass
            // of its own. Like every read here, a row's first values are read, whatever the
            // channels, as the definition's element access reads them.
            const float* distance = distance32.ptr<float>(i);
            for (int j = 0; j < weighed_cols; ++j) magnitude[j] = magnitude_of(distance[j]);
          }
          if (i >= rows) continue;
          const bool same_shape = i < weighed_rows && weighed_cols == cols;
          const float* distance = same_shape ? distance32.ptr<float>(i) : nullptr;
          const Level* level = line_level.ptr<Level>(i);
          double* angle = fields.level_line_angle.ptr<double>(i);
          for (int j = 0; j < cols; ++j) {
            bool weak = false;
            if (same_shape) {
              const double m = magnitude_of(distance[j]);
              magnitude[j] = m;
              weak = threshold > m || m == 0.0;
            } else if (magnitude != nullptr && j < weighed_cols) {
              const double m = magnitude[j];
              weak = threshold > m || m == 0.0;
            }
            // The border and weak or zero magnitudes carry no orientation, nor do angles
            // that are not finite.
            if (i == 0 || j == 0 || weak) {
              angle[j] = ANGLE_UNDEFINED;
              continue;
            }
            // The normal angle is formed in double and read back in float by the alignment.
            const float normal = static_cast<float>(static_cast<double>(level[j]) - kHalfPi);
            const double a = level_line_angle_of(
                aligned_normal_angle(gradient_angle_at(smoothed, i, j), normal));
            angle[j] = std::isfinite(a) ? a : ANGLE_UNDEFINED;
          }
        }
      });
  return fields;
}

}  // namespace

DetectorFields detector_fields_with_gradient(const cv::Mat& smoothed, const cv::Mat& image,
                                             const cv::Mat& distance_field,
                                             const cv::Mat& line_level, float gradnorm_threshold) {
  const cv::Mat distance32 = distance_in_float(distance_field);
  require_line_level_shape(line_level, image);
  if (line_level.type() == CV_32FC1) {
    return fields_from<float>(smoothed, distance32, line_level, gradnorm_threshold);
  }
  // Any other element type widens exactly to double.
  cv::Mat level64;
  line_level.convertTo(level64, CV_64F);
  return fields_from<double>(smoothed, distance32, level64, gradnorm_threshold);
}

DetectorFields detector_fields(const cv::Mat& image, const cv::Mat& distance_field,
                               const cv::Mat& line_level, float gradnorm_threshold) {
  return detector_fields_with_gradient(smoothed_for_gradient(image), image, distance_field,
                                       line_level, gradnorm_threshold);
}

std::vector<cv::Vec4f> lines_from_fields(const cv::Mat& image, const cv::Mat& distance_field,
                                         const cv::Mat& line_level, const std::string& mode,
                                         float gradnorm_threshold, bool nfa_on_image_gradient) {
  // The smoothed image serves both the detector's field and the outlier filter, each taking
  // the gradient angle where it needs it.
  const cv::Mat smoothed = smoothed_for_gradient(image);
  const DetectorFields fields = detector_fields_with_gradient(smoothed, image, distance_field,
                                                              line_level, gradnorm_threshold);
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

  // The detector accepted both fields, so they have the image's size. The filter reads them
  // in single precision.
  cv::Mat level32 = line_level;
  if (line_level.type() != CV_32FC1) line_level.convertTo(level32, CV_32F);
  const OutlierThresholds thresholds = outlier_thresholds(mode);
  return filter_outlier_lines_at_samples(segments, smoothed, distance_in_float(distance_field),
                                         level32, thresholds.min_inlier_ratio,
                                         thresholds.max_distance, thresholds.max_angle_gap);
}
