#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// Checks every segment (x1, y1, x2, y2 in pixels) at 50 evenly spaced points against the
// predicted distance field (CV_32F, pixels) and the predicted normal angle (CV_32F,
// radians): a point is an inlier when its bilinear distance is below `max_distance` and its
// nearest level-line direction lies within `max_angle_gap` of the segment's direction. A
// segment is kept when the share of inliers exceeds `min_inlier_ratio`. Returns the kept
// segments in input order and one validity flag per input segment. lines_from_fields runs
// filter_outlier_lines_at_samples, which keeps the same segments.
std::pair<std::vector<cv::Vec4f>, std::vector<bool>> filter_outlier_lines(
    const cv::Mat& image, const std::vector<cv::Vec4f>& segments, const cv::Mat& distance_field,
    const cv::Mat& normal_angle, float min_inlier_ratio, float max_distance, float max_angle_gap);

// filter_outlier_lines for the fields as lines_from_fields holds them, without building the
// whole reference field: `smoothed` is smoothed_for_gradient of the image, `distance_field` and
// `line_level` the CV_32F predictions of the image's size (the normal angle is line_level
// less pi/2 in single precision). Returns the kept segments, bit for bit those of
// filter_outlier_lines.
std::vector<cv::Vec4f> filter_outlier_lines_at_samples(
    const std::vector<cv::Vec4f>& segments, const cv::Mat& smoothed, const cv::Mat& distance_field,
    const cv::Mat& line_level, float min_inlier_ratio, float max_distance, float max_angle_gap);

// Each segment's direction (radians), in the sense that best matches the circular mean of
// `reference_field` (level-line directions) along it; values lie in (-2pi, pi).
std::vector<float> segment_directions(const std::vector<cv::Vec4f>& segments,
                                      const cv::Mat& reference_field);

// The circular mean of `reference_field` at each segment's 50 sample points; values that
// are not finite are left out.
std::vector<float> mean_field_direction(const std::vector<cv::Vec4f>& segments,
                                        const cv::Mat& reference_field);

// Bilinear interpolation of `field` at the points (xs[k], ys[k]), border pixels replicated
// outside the field. Reads a CV_32F copy; `field` is not modified.
std::vector<float> sample_bilinear(const cv::Mat& field, const std::vector<float>& ys,
                                   const std::vector<float>& xs);

// Nearest pixel of `field` (halves rounded away from zero) at the points (xs[k], ys[k]),
// clamped to the field. Reads a CV_32F copy; `field` is not modified.
std::vector<float> sample_nearest(const cv::Mat& field, const std::vector<float>& ys,
                                  const std::vector<float>& xs);
