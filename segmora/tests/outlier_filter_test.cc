#include "detector/outlier_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/angle_field.h"

namespace {

constexpr double kPi = 3.141592653589793;

// 3 x 4 field with value 10 * row + column: bilinear interpolation of it is exact.
cv::Mat ramp_field() {
  cv::Mat field(3, 4, CV_32F);
  for (int i = 0; i < field.rows; ++i) {
    for (int j = 0; j < field.cols; ++j) field.at<float>(i, j) = 10.0f * i + j;
  }
  return field;
}

// A segment of `length` pixels from (x, y) in direction `angle` (radians, y down).
cv::Vec4f segment_at(float x, float y, double angle, double length) {
  return cv::Vec4f(x, y, static_cast<float>(x + length * std::cos(angle)),
                   static_cast<float>(y + length * std::sin(angle)));
}

// Whether the segment (0, 2)-(98, 2) on a flat 5 x 100 image passes the filter when the
// distance field shows a line from `first_column` to the right edge and none left of it.
bool row_segment_kept_with_line_from(int first_column, float min_inlier_ratio) {
  const cv::Mat image(5, 100, CV_8U, cv::Scalar(50));
  const cv::Mat normal(5, 100, CV_32F, cv::Scalar(static_cast<float>(-kPi / 2)));
  cv::Mat distance(5, 100, CV_32F, cv::Scalar(10.0f));
  distance.colRange(first_column, 100).setTo(0.0f);
  const auto result = filter_outlier_lines(image, {{0, 2, 98, 2}}, distance, normal,
                                           min_inlier_ratio, 1.5f, static_cast<float>(kPi / 9));
  return result.second == std::vector<bool>{true};
}

// Brighter downwards (the gradient along +y) under fields that show a line everywhere: distance
// 0, normal angle pi/2, and the line angle pi that gives that normal.
struct DownwardRamp {
  cv::Mat image;
  cv::Mat normal;
  cv::Mat line_level;
  cv::Mat distance;
};

DownwardRamp downward_ramp() {
  DownwardRamp r;
  r.image.create(12, 60, CV_8U);
  for (int i = 0; i < r.image.rows; ++i) r.image.row(i).setTo(10 + 3 * i);
  r.normal = cv::Mat(12, 60, CV_32F, cv::Scalar(static_cast<float>(kPi / 2)));
  r.line_level = cv::Mat(12, 60, CV_32F, cv::Scalar(static_cast<float>(kPi)));
  r.distance = cv::Mat(12, 60, CV_32F, cv::Scalar(0.0f));
  return r;
}

}  // namespace

TEST(SampleNearest, RoundsHalvesAwayFromZeroAndClamps) {
  const cv::Mat field = ramp_field();
  // The last two points round to one column and one row past the field.
  const std::vector<float> xs = {0.5f, 1.49f, -0.5f, 9.0f, -3.0f, 2.5f, 3.5f, 1.0f};
  const std::vector<float> ys = {0.0f, 1.5f, 0.4f, 1.0f, 7.0f, -0.6f, 0.0f, 2.5f};
  const std::vector<float> expected = {1.0f, 21.0f, 0.0f, 13.0f, 20.0f, 3.0f, 3.0f, 21.0f};
  EXPECT_EQ(sample_nearest(field, ys, xs), expected);
}

TEST(SampleBilinear, InterpolatesInsideAndReplicatesTheBorder) {
  cv::Mat field = ramp_field();
  const cv::Mat before = field.clone();
  // Inside, on the last column, on the last row, and beyond each side (the last two one
  // pixel past it, where the lower neighbour is the first index outside): border pixels
  // carry their own value, not 0.
  const std::vector<float> xs = {0.25f, 1.5f, 3.0f, 2.5f, 3.0f, 5.0f, -2.0f, 1.0f, 4.0f, 1.0f};
  const std::vector<float> ys = {0.5f, 1.25f, 1.0f, 2.0f, 2.0f, 0.5f, 1.5f, -4.0f, 0.5f, 3.0f};
  const std::vector<float> expected = {5.25f, 14.0f, 13.0f, 22.5f, 23.0f,
                                       8.0f,  15.0f, 1.0f,  8.0f,  21.0f};
  const std::vector<float> values = sample_bilinear(field, ys, xs);
  ASSERT_EQ(values.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_FLOAT_EQ(values[k], expected[k]) << "point " << k;
  }
  EXPECT_EQ(cv::norm(field, before, cv::NORM_INF), 0.0);
}

// Constant reference field: the segment keeps its direction g = fmod(atan2f, pi) when that
// lies nearer the field over the full turn than g - pi does.
struct DirectionCase {
  const char* name;
  float field;
  cv::Vec4f segment;
  double expected;
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class SegmentDirections : public testing::TestWithParam<DirectionCase> {};

TEST_P(SegmentDirections, TakesTheSenseNearerTheField) {
  const DirectionCase& c = GetParam();
  const cv::Mat field(20, 20, CV_64F, cv::Scalar(c.field));
  const std::vector<float> directions = segment_directions({c.segment}, field);
  ASSERT_EQ(directions.size(), 1u);
  EXPECT_NEAR(directions[0], c.expected, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentDirections,
    testing::Values(DirectionCase{"Aligned", 1.0f, segment_at(5, 5, 1.2, 8), 1.2},
                    DirectionCase{"Opposite", 2.0f, segment_at(10, 10, -1.0, 8), -1.0 - kPi},
                    // m - g = 5.5 rad: 0.78 from the kept sense, 2.36 from the flipped one.
                    DirectionCase{"GapBeyondHalfTurnKeeps", 3.0f, segment_at(15, 15, -2.5, 8),
                                  -2.5},
                    // m - g is the float quarter turn: the float full turn in the flip
                    // gap leaves it the larger by one step, so the segment keeps its sense.
                    DirectionCase{"QuarterTurnKeeps", static_cast<float>(kPi / 2),
                                  segment_at(5, 10, 0.0, 8), 0.0},
                    DirectionCase{"ZeroLength", 1.0f, cv::Vec4f(4, 4, 4, 4), 0.0}),
    [](const testing::TestParamInfo<DirectionCase>& info) { return info.param.name; });

TEST(MeanFieldDirection, SkipsValuesThatAreNotFinite) {
  // One sample point of the segment reads NaN; the mean is that of the others.
  cv::Mat field(10, 10, CV_64F, cv::Scalar(1.0));
  field.at<double>(2, 5) = std::nan("");
  const std::vector<float> means = mean_field_direction({cv::Vec4f(1, 2, 8, 2)}, field);
  ASSERT_EQ(means.size(), 1u);
  EXPECT_NEAR(means[0], 1.0f, 1e-6);

  // Only the first or only the last sample point (the segment's ends) reads a number: the
  // mean is that number. The 50 sample points lie 2 pixels apart, each on a column of its own.
  for (const int end_column : {0, 98}) {
    cv::Mat one(5, 100, CV_64F, cv::Scalar(std::nan("")));
    one.at<double>(2, end_column) = 0.7;
    const std::vector<float> from_one = mean_field_direction({cv::Vec4f(0, 2, 98, 2)}, one);
    ASSERT_EQ(from_one.size(), 1u);
    EXPECT_NEAR(from_one[0], 0.7f, 1e-6) << end_column;
  }
}

TEST(FilterOutlierLines, EmptyListGivesNothing) {
  const cv::Mat image(10, 10, CV_8U, cv::Scalar(0));
  const cv::Mat zeros(10, 10, CV_32F, cv::Scalar(0.0f));
  const auto result = filter_outlier_lines(image, {}, zeros, zeros, 0.5f, 1.5f, 0.349f);
  EXPECT_TRUE(result.first.empty());
  EXPECT_TRUE(result.second.empty());
}

TEST(FilterOutlierLines, KeepsMoreThanHalfOfFiftyInOrder) {
  // Flat image and normal angle pi/2: the reference field is pi, the level-line direction
  // of a horizontal line. The segments' 50 samples fall on x = 2 ... 51 of their rows; the
  // distance field is 0 left of a row's boundary column and 3 from it on.
  const cv::Mat image(12, 60, CV_8U, cv::Scalar(50));
  const cv::Mat normal(12, 60, CV_32F, cv::Scalar(static_cast<float>(kPi / 2)));
  cv::Mat distance(12, 60, CV_32F, cv::Scalar(3.0f));
  distance.rowRange(2, 4).colRange(0, 27).setTo(0.0f);  // 25 samples near a line
  distance.rowRange(5, 7).colRange(0, 28).setTo(0.0f);  // 26 samples
  distance.rowRange(8, 10).colRange(0, 60).setTo(0.0f);
  const std::vector<cv::Vec4f> segments = {
      {2, 3, 51, 3}, {2, 6, 51, 6}, {51, 9, 2, 9}, {2, 2, 51, 2}};
  const auto result = filter_outlier_lines(image, segments, distance, normal, 0.5f, 1.5f,
                                           static_cast<float>(kPi / 9));
  EXPECT_EQ(result.second, (std::vector<bool>{false, true, true, false}));
  ASSERT_EQ(result.first.size(), 2u);
  EXPECT_EQ(result.first[0], segments[1]);
  EXPECT_EQ(result.first[1], segments[2]);
}

TEST(FilterOutlierLines, SamplesReachBothEndPoints) {
  // 50 samples from x = 0 to x = 98 fall on the even columns. A line from column 48 on holds
  // 26 of them (48 ... 98); spaced as if the end point were left out, only 25 would lie there.
  EXPECT_TRUE(row_segment_kept_with_line_from(48, 0.5f));
}

TEST(FilterOutlierLines, TheRatioIsOverFiftySamples) {
  // Only the end point (98, 2) lies on the line: one inlier, a ratio of 1/50 = 0.02, which
  // must exceed the limit strictly.
  EXPECT_TRUE(row_segment_kept_with_line_from(98, 0.0199f));
  EXPECT_FALSE(row_segment_kept_with_line_from(98, 0.02f));
}

TEST(FilterOutlierLines, ADistanceEqualToTheLimitIsNotNearALine) {
  const cv::Mat image(10, 60, CV_8U, cv::Scalar(50));
  const cv::Mat normal(10, 60, CV_32F, cv::Scalar(static_cast<float>(kPi / 2)));
  for (const float limit : {1.5f, 1.0f}) {
    const cv::Mat distance(10, 60, CV_32F, cv::Scalar(limit));
    const auto result = filter_outlier_lines(image, {{2, 5, 51, 5}}, distance, normal, 0.5f, limit,
                                             static_cast<float>(kPi / 9));
    EXPECT_EQ(result.second, (std::vector<bool>{false})) << limit;
  }
}

TEST(FilterOutlierLines, AnAngleGapEqualToTheLimitIsNotAligned) {
  // Brighter downwards: the gradient points along +y, the normal angle pi/2 keeps its sense,
  // and the reference field is exactly 0 away from row 0. A segment along +x then has the
  // direction 0, and every one of its samples lies at a gap of exactly 0: a limit of 0
  // rejects it, the smallest positive limit keeps it. The sampled form, given the line
  // angle that gives this normal, must read the same field of exactly 0.
  const DownwardRamp r = downward_ramp();
  const std::vector<cv::Vec4f> segments = {{5, 6, 50, 6}};
  for (const float limit : {0.0f, std::numeric_limits<float>::denorm_min()}) {
    const bool kept = limit > 0.0f;
    const auto result =
        filter_outlier_lines(r.image, segments, r.distance, r.normal, 0.5f, 1.5f, limit);
    EXPECT_EQ(result.second, (std::vector<bool>{kept})) << limit;
    const std::vector<cv::Vec4f> sampled = filter_outlier_lines_at_samples(
        segments, smoothed_for_gradient(r.image), r.distance, r.line_level, 0.5f, 1.5f, limit);
    EXPECT_EQ(sampled.size(), kept ? 1u : 0u) << limit;
  }
}

TEST(FilterOutlierLines, TheFirstRowKeepsItsOwnAngles) {
  // The reference field is not marked undefined on row 0 and column 0 as the detector's is.
  // On row 0 of this ramp the gradient has no vertical difference, so the field there lies
  // a half turn from the rows below it, and a segment along row 0 aligns with it at a gap
  // of 0. Read as the marker's -1024 rad instead, the samples would lie 0.16 rad off.
  const DownwardRamp r = downward_ramp();
  const std::vector<cv::Vec4f> segments = {{5, 0, 50, 0}};
  const auto result =
      filter_outlier_lines(r.image, segments, r.distance, r.normal, 0.5f, 1.5f, 0.1f);
  EXPECT_EQ(result.second, (std::vector<bool>{true}));
  EXPECT_EQ(filter_outlier_lines_at_samples(segments, smoothed_for_gradient(r.image), r.distance,
                                            r.line_level, 0.5f, 1.5f, 0.1f)
                .size(),
            1u);
}

TEST(FilterOutlierLines, SegmentAlongTheBorderReadsTheBorder) {
  // The field shows no line anywhere (distance 3); a segment on the last row or column, or
  // just outside the image, must not pass the distance test. An angle gap limit beyond a
  // half turn lets every direction pass.
  const cv::Mat image(20, 30, CV_8U, cv::Scalar(50));
  const cv::Mat normal(20, 30, CV_32F, cv::Scalar(static_cast<float>(kPi / 2)));
  const cv::Mat distance(20, 30, CV_32F, cv::Scalar(3.0f));
  const std::vector<cv::Vec4f> segments = {{1, 19, 28, 19}, {29, 1, 29, 18}, {1, -1, 28, -1}};
  const auto result = filter_outlier_lines(image, segments, distance, normal, 0.5f, 1.5f, 4.0f);
  EXPECT_EQ(result.second, (std::vector<bool>{false, false, false}));
}

TEST(FilterOutlierLines, DirectionGapsAreCircular) {
  // Brighter to the left: the image gradient points along -x, and a normal angle of
  // 2.5 - pi/2 gives a reference field of 2.5 (away from column 0). Distances are 0, so only
  // the angle test decides. A segment at -2.7 rad lies 1.08 rad from the field in either
  // sense of its own and must go; segments along 2.5 or its opposite stay.
  cv::Mat image(64, 64, CV_8U);
  for (int j = 0; j < image.cols; ++j) image.col(j).setTo(200 - 3 * j);
  const cv::Mat normal(64, 64, CV_32F, cv::Scalar(static_cast<float>(2.5 - kPi / 2)));
  const cv::Mat distance(64, 64, CV_32F, cv::Scalar(0.0f));
  const std::vector<cv::Vec4f> segments = {
      segment_at(40, 30, -2.7, 15), segment_at(40, 30, 2.5, 15), segment_at(20, 40, 2.5 - kPi, 15)};
  const auto result = filter_outlier_lines(image, segments, distance, normal, 0.5f, 1.5f,
                                           static_cast<float>(kPi / 9));
  EXPECT_EQ(result.second, (std::vector<bool>{false, true, true}));
}
