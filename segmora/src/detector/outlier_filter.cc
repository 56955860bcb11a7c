#include "detector/outlier_filter.h"

#include <algorithm>
#include <cmath>

#include "angle_constants.h"
#include "clamp_truncate.h"
#include "detector/angle_field.h"

namespace {

constexpr int kSamplesPerSegment = 50;

struct SamplePoints {
  std::vector<float> xs;
  std::vector<float> ys;
};

// 50 points per segment, segment after segment; t = k / 49 so both end points are sampled.
// Difference, product and sum are each rounded to float.
SamplePoints sample_points(const std::vector<cv::Vec4f>& segments) {
  SamplePoints points;
  points.xs.reserve(segments.size() * kSamplesPerSegment);
  points.ys.reserve(segments.size() * kSamplesPerSegment);
  for (const cv::Vec4f& s : segments) {
    const float dx = s[2] - s[0];
    const float dy = s[3] - s[1];
    for (int k = 0; k < kSamplesPerSegment; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(kSamplesPerSegment - 1);
      points.xs.push_back(dx * t + s[0]);
      points.ys.push_back(dy * t + s[1]);
    }
  }
  return points;
}

// Index of a (rounded or floored) coordinate, clamped to [0, size - 1] before the integer
// conversion so that far-away or NaN points cannot overflow it.
int clamped_index(float position, int size) { return clamp_truncate(position, size - 1); }

cv::Mat float_copy(const cv::Mat& field) {
  cv::Mat copy;
  field.clone().convertTo(copy, CV_32F);
  return copy;
}

// Circular gap of an absolute angle difference: reduced into [0, 2pi) first, so the gap
// lies in [0, pi] even when the difference spans more than a full turn. fmod is exact and
// leaves a difference below 2pi unchanged.
float reduced_circular_gap(float absolute_difference) {
  const float d = std::fmod(absolute_difference, kTwoPiF);
  return std::min(kTwoPiF - d, d);
}

}  // namespace

std::vector<float> sample_nearest(const cv::Mat& field, const std::vector<float>& ys,
                                  const std::vector<float>& xs) {
  const cv::Mat F = float_copy(field);
  std::vector<float> values(xs.size());
  for (size_t k = 0; k < xs.size(); ++k) {
    const int col = clamped_index(std::round(xs[k]), F.cols);
    const int row = clamped_index(std::round(ys[k]), F.rows);
    values[k] = F.at<float>(row, col);
  }
  return values;
}

namespace {

// Bilinear samples of a CV_32F field, read in place.
std::vector<float> sample_bilinear_float(const cv::Mat& F, const std::vector<float>& ys,
                                         const std::vector<float>& xs) {
  std::vector<float> values(xs.size());
  for (size_t k = 0; k < xs.size(); ++k) {
    const float x = xs[k];
    const float y = ys[k];
    // Weights from the unclamped neighbours, pixels read at the clamped ones: outside the
    // field the border is replicated, inside this is plain bilinear interpolation.
    const float x0 = std::floor(x);
    const float x1 = x0 + 1.0f;
    const float y0 = std::floor(y);
    const float y1 = y0 + 1.0f;
    const int c0 = clamped_index(x0, F.cols);
    const int c1 = clamped_index(x1, F.cols);
    const int r0 = clamped_index(y0, F.rows);
    const int r1 = clamped_index(y1, F.rows);
    float value = F.at<float>(r1, c0) * (y - y0) * (x1 - x);
    value += F.at<float>(r0, c0) * (y1 - y) * (x1 - x);
    value += F.at<float>(r0, c1) * (x - x0) * (y1 - y);
    value += F.at<float>(r1, c1) * (x - x0) * (y - y0);
    values[k] = value;
  }
  return values;
}

// The circular mean of each segment's 50 samples; values that are not finite are left out.
std::vector<float> mean_of_samples(size_t segment_count, const std::vector<float>& angles) {
  std::vector<float> means(segment_count);
  for (size_t i = 0; i < segment_count; ++i) {
    float sines = 0.0f;
    float cosines = 0.0f;
    for (int k = 0; k < kSamplesPerSegment; ++k) {
      const float a = angles[i * kSamplesPerSegment + k];
      // A field value that is not finite (a network's NaN) would make the whole mean NaN
      // and so decide the segment's sense at random; it adds nothing instead.
      if (!std::isfinite(a)) continue;
      sines += std::sin(a);
      cosines += std::cos(a);
    }
    means[i] = std::atan2(sines, cosines);
  }
  return means;
}

std::vector<float> directions_from_means(const std::vector<cv::Vec4f>& segments,
                                         const std::vector<float>& means) {
  std::vector<float> directions(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const cv::Vec4f& s = segments[i];
    // fmod keeps the sign: g lies in (-pi, pi).
    const float g = static_cast<float>(
        std::fmod(static_cast<double>(std::atan2(s[3] - s[1], s[2] - s[0])), kPi));
    const float a = means[i] - g;
    const float keep_gap = reduced_circular_gap(std::fabs(a));
    // The flip gap is taken in double, with the float value of the full turn.
    const double v = std::fmod(std::fabs(static_cast<double>(a) + kPi), double{kTwoPiF});
    const float flip_gap = static_cast<float>(std::min(double{kTwoPiF} - v, v));
    directions[i] = flip_gap >= keep_gap ? g : static_cast<float>(static_cast<double>(g) - kPi);
  }
  return directions;
}

// The kept segments and the flags, from the samples of every segment.
std::pair<std::vector<cv::Vec4f>, std::vector<bool>> judge_samples(
    const std::vector<cv::Vec4f>& segments, const std::vector<float>& directions,
    const std::vector<float>& distances, const std::vector<float>& angles, float min_inlier_ratio,
    float max_distance, float max_angle_gap) {
  std::pair<std::vector<cv::Vec4f>, std::vector<bool>> result;
  result.second.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    int inliers = 0;
    for (int k = 0; k < kSamplesPerSegment; ++k) {
      const size_t index = i * kSamplesPerSegment + k;
      const float gap = reduced_circular_gap(std::fabs(angles[index] - directions[i]));
      if (max_distance > distances[index] && max_angle_gap > gap) ++inliers;
    }
    const bool valid =
        static_cast<float>(inliers) / static_cast<float>(kSamplesPerSegment) > min_inlier_ratio;
    if (valid) result.first.push_back(segments[i]);
    result.second.push_back(valid);
  }
  return result;
}

}  // namespace

std::vector<cv::Vec4f> filter_outlier_lines_at_samples(
    const std::vector<cv::Vec4f>& segments, const cv::Mat& smoothed, const cv::Mat& distance_field,
    const cv::Mat& line_level, float min_inlier_ratio, float max_distance, float max_angle_gap) {
  // The level-line reference field at the nearest pixel of each sample point, pixel by pixel
  // as prepare_angle_field would give it there; the normal angle is the line angle less a
  // quarter turn in single precision, as the whole-image subtraction forms it.
  const SamplePoints points = sample_points(segments);
  std::vector<float> angles(points.xs.size());
  for (size_t k = 0; k < points.xs.size(); ++k) {
    const int col = clamped_index(std::round(points.xs[k]), smoothed.cols);
    const int row = clamped_index(std::round(points.ys[k]), smoothed.rows);
    const float normal = line_level.at<float>(row, col) - static_cast<float>(kHalfPi);
    angles[k] =
        level_line_angle_of(aligned_normal_angle(gradient_angle_at(smoothed, row, col), normal));
  }
  const std::vector<float> directions =
      directions_from_means(segments, mean_of_samples(segments.size(), angles));
  const std::vector<float> distances = sample_bilinear_float(distance_field, points.ys, points.xs);
  return judge_samples(segments, directions, distances, angles, min_inlier_ratio, max_distance,
                       max_angle_gap)
      .first;
}

std::vector<float> sample_bilinear(const cv::Mat& field, const std::vector<float>& ys,
                                   const std::vector<float>& xs) {
  return sample_bilinear_float(float_copy(field), ys, xs);
}

std::vector<float> mean_field_direction(const std::vector<cv::Vec4f>& segments,
                                        const cv::Mat& reference_field) {
  const SamplePoints points = sample_points(segments);
  return mean_of_samples(segments.size(), sample_nearest(reference_field, points.ys, points.xs));
}

std::vector<float> segment_directions(const std::vector<cv::Vec4f>& segments,
                                      const cv::Mat& reference_field) {
  return directions_from_means(segments, mean_field_direction(segments, reference_field));
}

std::pair<std::vector<cv::Vec4f>, std::vector<bool>> filter_outlier_lines(
    const cv::Mat& image, const std::vector<cv::Vec4f>& segments, const cv::Mat& distance_field,
    const cv::Mat& normal_angle, float min_inlier_ratio, float max_distance, float max_angle_gap) {
  const cv::Mat reference = prepare_angle_field(normal_angle, image, false);
  const std::vector<float> directions = segment_directions(segments, reference);
  const SamplePoints points = sample_points(segments);
  const std::vector<float> distances = sample_bilinear(distance_field, points.ys, points.xs);
  const std::vector<float> angles = sample_nearest(reference, points.ys, points.xs);

  return judge_samples(segments, directions, distances, angles, min_inlier_ratio, max_distance,
                       max_angle_gap);
}
