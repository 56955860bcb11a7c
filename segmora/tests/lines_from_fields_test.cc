#include "detector/lines_from_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "lsd/angle_undefined.h"

namespace {

constexpr double kPi = 3.141592653589793;

// One row of pixels at distances `distances` (columns 1, 2, ...) below a row and a column
// of padding, on a flat image with a horizontal line angle everywhere.
struct RowFixture {
  cv::Mat image;
  cv::Mat distance;
  cv::Mat line_level;
};

RowFixture row_fixture(const std::vector<float>& distances) {
  const int cols = static_cast<int>(distances.size()) + 1;
  RowFixture f;
  f.image = cv::Mat(3, cols, CV_8U, cv::Scalar(80));
  f.distance = cv::Mat(3, cols, CV_32F, cv::Scalar(0.0f));
  for (size_t k = 0; k < distances.size(); ++k) {
    f.distance.at<float>(1, static_cast<int>(k) + 1) = distances[k];
  }
  f.line_level = cv::Mat(3, cols, CV_32F, cv::Scalar(0.0f));
  return f;
}

}  // namespace

TEST(DetectorFields, MagnitudeAndWeakPixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Distance:  2.0 keeps its orientation at threshold 3 (magnitude exactly 3), 2.5 loses it,
  // 5 and beyond carry no magnitude; a distance that is not a number, or infinite either
  // way, costs its pixel only.
  const RowFixture f = row_fixture({2.0f, 2.5f, 5.0f, 7.0f, 0.0f, nan, inf, -inf});
  const std::vector<double> magnitude = {3.0, 2.5, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0};
  const std::vector<bool> oriented = {true, false, false, false, true, false, false, false};

  const DetectorFields fields = detector_fields(f.image, f.distance, f.line_level, 3.0f);
  ASSERT_EQ(fields.gradient_magnitude.type(), CV_64F);
  ASSERT_EQ(fields.level_line_angle.type(), CV_64F);
  for (size_t k = 0; k < magnitude.size(); ++k) {
    const int col = static_cast<int>(k) + 1;
    EXPECT_EQ(fields.gradient_magnitude.at<double>(1, col), magnitude[k]) << "pixel " << k;
    EXPECT_EQ(fields.level_line_angle.at<double>(1, col) != ANGLE_UNDEFINED, oriented[k])
        << "pixel " << k;
  }
}

TEST(DetectorFields, ZeroMagnitudeNeverKeepsAnAngle) {
  // Thresholds of 0 and below mark no pixel that carries a magnitude, but a pixel of
  // magnitude 0 still loses its orientation.
  const RowFixture f = row_fixture({4.9f, 5.0f, 6.0f});
  for (float threshold : {0.0f, -1.0f}) {
    const DetectorFields fields = detector_fields(f.image, f.distance, f.line_level, threshold);
    EXPECT_NE(fields.level_line_angle.at<double>(1, 1), ANGLE_UNDEFINED) << threshold;
    EXPECT_EQ(fields.level_line_angle.at<double>(1, 2), ANGLE_UNDEFINED) << threshold;
    EXPECT_EQ(fields.level_line_angle.at<double>(1, 3), ANGLE_UNDEFINED) << threshold;
  }
}

TEST(DetectorFields, BorderUndefinedAndEveryValueFinite) {
  cv::RNG rng(3);
  cv::Mat image(9, 11, CV_8U);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::Mat distance(9, 11, CV_32F, cv::Scalar(0.0f));  // on a line everywhere
  cv::Mat line_level(9, 11, CV_32F);
  rng.fill(line_level, cv::RNG::UNIFORM, -4.0, 4.0);
  line_level.at<float>(4, 5) = std::numeric_limits<float>::quiet_NaN();
  line_level.at<float>(6, 2) = std::numeric_limits<float>::infinity();

  const DetectorFields fields = detector_fields(image, distance, line_level, 3.0f);
  for (int i = 0; i < image.rows; ++i) {
    for (int j = 0; j < image.cols; ++j) {
      const double angle = fields.level_line_angle.at<double>(i, j);
      const bool undefined_expected = i == 0 || j == 0 || (i == 4 && j == 5) || (i == 6 && j == 2);
      EXPECT_EQ(angle == ANGLE_UNDEFINED, undefined_expected) << i << "," << j;
      EXPECT_TRUE(std::isfinite(angle)) << i << "," << j;
      EXPECT_EQ(fields.gradient_magnitude.at<double>(i, j), 5.0);
    }
  }
}

TEST(OutlierThresholds, ModeTable) {
  struct Case {
    std::string mode;
    float max_distance;
    double max_angle_gap;
  };
  const Case cases[] = {{"normal", 1.5f, kPi / 9},
                        {"strict", 1.0f, kPi / 12},
                        {"Strict", 1.5f, kPi / 9},
                        {"anything", 1.5f, kPi / 9}};
  for (const Case& c : cases) {
    const OutlierThresholds t = outlier_thresholds(c.mode);
    EXPECT_EQ(t.max_distance, c.max_distance) << c.mode;
    EXPECT_EQ(t.max_angle_gap, static_cast<float>(c.max_angle_gap)) << c.mode;
    EXPECT_EQ(t.min_inlier_ratio, 0.5f) << c.mode;
  }
}

TEST(LinesFromFields, LineLevelFieldOfAnotherSizeIsAnImageLibraryError) {
  const cv::Mat image(10, 12, CV_8U, cv::Scalar(0));
  const cv::Mat distance(10, 12, CV_32F, cv::Scalar(1.0f));
  const cv::Mat line_level(10, 11, CV_32F, cv::Scalar(0.0f));
  EXPECT_THROW(lines_from_fields(image, distance, line_level, "normal", 3.0f, true), cv::Exception);
}

TEST(LinesFromFields, EachModeGatesByItsOwnAngleThreshold) {
  // A step edge on row 50 whose predicted line direction is 18 degrees off: inside the normal
  // gate (20 degrees), outside the strict one (15 degrees). The distances are exact, so only
  // the angle gate can drop the segment.
  cv::Mat image(100, 100, CV_8U, cv::Scalar(40));
  image.rowRange(50, 100).setTo(200);
  cv::Mat distance(100, 100, CV_32F);
  for (int y = 0; y < distance.rows; ++y) distance.row(y).setTo(std::abs(y - 50));
  const cv::Mat line_level(100, 100, CV_32F, cv::Scalar(static_cast<float>(kPi / 10)));
  const struct {
    std::string mode;
    size_t segments;
  } cases[] = {{"", 1}, {"normal", 1}, {"strict", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(lines_from_fields(image, distance, line_level, c.mode, 3.0f, true).size(), c.segments)
        << '"' << c.mode << '"';
  }
}
