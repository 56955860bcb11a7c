#include "detector/lines_from_fields.h"

#include <algorithm>
#include <cmath>

#include "angle_constants.h"
#include "detector/angle_field.h"
#include "detector/lines_from_fields_reference.h"
#include "detector/outlier_filter.h"
#include "lsd/detect_segments.h"
#include "parallel_loop.h"

OutlierThresholds outlier_thresholds(const std::string& mode) {
  if (mode == "strict") {
    return {1.0f, static_cast<float>(0.2617993877991494), 0.5f};
  }
  return {1.5f, static_cast<float>(0.3490658503988659), 0.5f};
}

// detector_fields with the smoothed image at hand, for the fields the networks give (CV_32F,
// one channel, the image's size); any other input takes the whole-image form, which also
// reports what is wrong with it. Every pixel goes through all the steps at once, rows in
// parallel, with the float and double steps of the whole-image form; the gradient angle is
// only computed where the magnitude leaves the pixel an orientation.
DetectorFields detector_fields_with_gradient(const cv::Mat& smoothed, const cv::Mat& image,
                                             const cv::Mat& distance_field,
                                             const cv::Mat& line_level, float gradnorm_threshold) {
  if (distance_field.type() != CV_32FC1 || line_level.type() != CV_32FC1 ||
      distance_field.size() != image.size() || line_level.size() != image.size() ||
      smoothed.size() != image.size()) {
    return detector_fields_reference(image, distance_field, line_level, gradnorm_threshold);
  }
  const int rows = image.rows;
  const int cols = image.cols;
  const double threshold = gradnorm_threshold;
  DetectorFields fields;
  fields.gradient_magnitude.create(rows, cols, CV_64F);
  fields.level_line_angle.create(rows, cols, CV_64F);
  vistrel_parallel::parallel_for(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const float* distance = distance_field.ptr<float>(i);
      const float* level = line_level.ptr<float>(i);
      double* magnitude = fields.gradient_magnitude.ptr<double>(i);
      double* angle = fields.level_line_angle.ptr<double>(i);
      for (int j = 0; j < cols; ++j) {
        // A distance that is not a finite number carries no magnitude.
        const float d = distance[j];
        const float m32 = std::isfinite(d) ? std::max(kLineNeighbourhood - d, 0.0f) : 0.0f;
        const double m = m32;
        magnitude[j] = m;
        // The border and weak or zero magnitudes carry no orientation, nor do angles that
        // are not finite.
        if (i == 0 || j == 0 || threshold > m || m == 0.0) {
          angle[j] = ANGLE_UNDEFINED;
          continue;
        }
        // The normal angle is formed in double and read back in float by the alignment.
        const float normal = static_cast<float>(static_cast<double>(level[j]) - kHalfPi);
        const double a =
            level_line_angle_of(aligned_normal_angle(gradient_angle_at(smoothed, i, j), normal));
        angle[j] = std::isfinite(a) ? a : ANGLE_UNDEFINED;
      }
    }
  });
  return fields;
}

DetectorFields detector_fields(const cv::Mat& image, const cv::Mat& distance_field,
                               const cv::Mat& line_level, float gradnorm_threshold) {
  if (distance_field.type() != CV_32FC1 || line_level.type() != CV_32FC1) {
    return detector_fields_reference(image, distance_field, line_level, gradnorm_threshold);
  }
  return detector_fields_with_gradient(smoothed_for_gradient(image), image, distance_field,
                                       line_level, gradnorm_threshold);
}

std::vector<cv::Vec4f> lines_from_fields(const cv::Mat& image, const cv::Mat& distance_field,
                                         const cv::Mat& line_level, const std::string& mode,
                                         float gradnorm_threshold, bool nfa_on_image_gradient) {
  const bool network_fields = distance_field.type() == CV_32FC1 && line_level.type() == CV_32FC1 &&
                              distance_field.size() == image.size() &&
                              line_level.size() == image.size();
  if (!network_fields) {
    return lines_from_fields_reference(image, distance_field, line_level, mode, gradnorm_threshold,
                                       nfa_on_image_gradient);
  }
  // The smoothed image serves both the detector's field and the outlier filter, each taking
  // the gradient angle where it needs it.
  const cv::Mat smoothed = smoothed_for_gradient(image);
  const DetectorFields fields = detector_fields_with_gradient(smoothed, image, distance_field,
                                                              line_level, gradnorm_threshold);
  std::vector<cv::Vec4f> segments =
      detect_segments(image, kScale, kSigmaScale, kDensityThreshold, fields.gradient_magnitude,
                      fields.level_line_angle, nfa_on_image_gradient);
  if (mode.empty()) return segments;

  const OutlierThresholds thresholds = outlier_thresholds(mode);
  return filter_outlier_lines_at_samples(segments, smoothed, distance_field, line_level,
                                         thresholds.min_inlier_ratio, thresholds.max_distance,
                                         thresholds.max_angle_gap);
}
