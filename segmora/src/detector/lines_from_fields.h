#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Distances from a line beyond which a pixel carries no magnitude.
constexpr float kLineNeighbourhood = 5.0f;
// The segment detector's settings on the networks' fields.
constexpr double kScale = 1.0;
constexpr double kSigmaScale = 0.6;
constexpr double kDensityThreshold = 0.0;

// Segments of `image` (one channel, CV_8U or CV_64F) found by the segment detector on the
// fields the networks predicted: `distance_field` (pixels to the nearest line) and
// `line_level` (line angle in radians), both of the image's size. The networks give CV_32F;
// one-channel fields of another type are converted on entry (the distance to float, the line
// level exactly to double) and give the lines of the same values in float. `mode` "normal"
// or any other non-empty text filters outliers with the normal thresholds, "strict" with
// the strict ones, the empty string not at all. Pixels whose magnitude 5 - distance is
// below `gradnorm_threshold` get no orientation. Returns (x1, y1, x2, y2) in pixels, in
// detection order. The detector's "Error: ..." exceptions and image library errors pass (a
// line level of another size than the image's, or of several channels, fails with the
// latter).
std::vector<cv::Vec4f> lines_from_fields(const cv::Mat& image, const cv::Mat& distance_field,
                                         const cv::Mat& line_level, const std::string& mode,
                                         float gradnorm_threshold, bool nfa_on_image_gradient);

// The two fields handed to the segment detector, both CV_64F of the fields' size.
struct DetectorFields {
  // max(5 - distance, 0); 0 where the distance is not a finite number.
  cv::Mat gradient_magnitude;
  // The prepared angle field with its border marked, ANGLE_UNDEFINED where the magnitude
  // is 0 or below `gradnorm_threshold` and where the predicted angle is not finite.
  cv::Mat level_line_angle;
};

// The fields of lines_from_fields, for fields of any one-channel type. The magnitude has the
// distance field's size, the angle the image's (a distance field of another size leaves the
// pixels outside it their orientation); the line level must have the image's size.
DetectorFields detector_fields(const cv::Mat& image, const cv::Mat& distance_field,
                               const cv::Mat& line_level, float gradnorm_threshold);

// detector_fields with `smoothed`, smoothed_for_gradient of the image, already at hand.
DetectorFields detector_fields_with_gradient(const cv::Mat& smoothed, const cv::Mat& image,
                                             const cv::Mat& distance_field,
                                             const cv::Mat& line_level, float gradnorm_threshold);

// Outlier filter thresholds of a non-empty mode.
struct OutlierThresholds {
  float max_distance;
  float max_angle_gap;
  float min_inlier_ratio;
};

OutlierThresholds outlier_thresholds(const std::string& mode);
