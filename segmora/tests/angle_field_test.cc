#include "detector/angle_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <opencv2/core.hpp>

#include "lsd/angle_undefined.h"

namespace {

constexpr double kPi = 3.141592653589793;

// 8-bit image, `left` on columns below `edge_col`, `right` from it on.
cv::Mat vertical_step(int rows, int cols, int edge_col, uchar left, uchar right) {
  cv::Mat image(rows, cols, CV_8U, cv::Scalar(left));
  image.colRange(edge_col, cols).setTo(right);
  return image;
}

}  // namespace

TEST(ImageGradientAngle, StepEdgesPointFromDarkToBright) {
  // Dark left, bright right: the gradient points along +x (0); mirrored, along -x (pi).
  // Dark top, bright bottom: +y, down the rows (pi/2). Column 0 has gx = 0 and row 0 has
  // gy = 0, so there the angle comes from the other difference alone.
  const cv::Mat rising = vertical_step(12, 12, 6, 10, 200);
  const cv::Mat falling = vertical_step(12, 12, 6, 200, 10);
  const cv::Mat downward = rising.t();

  const cv::Mat a = image_gradient_angle(rising);
  const cv::Mat b = image_gradient_angle(falling);
  const cv::Mat c = image_gradient_angle(downward);
  ASSERT_EQ(a.type(), CV_32F);
  EXPECT_FLOAT_EQ(a.at<float>(6, 6), 0.0f);
  EXPECT_FLOAT_EQ(a.at<float>(0, 6), 0.0f);
  EXPECT_FLOAT_EQ(b.at<float>(6, 6), static_cast<float>(kPi));
  EXPECT_FLOAT_EQ(b.at<float>(0, 6), static_cast<float>(kPi));
  EXPECT_FLOAT_EQ(c.at<float>(6, 6), static_cast<float>(kPi / 2));
  EXPECT_FLOAT_EQ(c.at<float>(6, 0), static_cast<float>(kPi / 2));
  // Beyond the reach of the 7x7 smoothing the image is flat: atan2f(0, 0) = 0.
  EXPECT_EQ(b.at<float>(6, 1), 0.0f);
}

// Flat image (theta = 0 everywhere): the folded normal angle P or P - pi, whichever lies
// within a quarter turn of 0; at exactly a quarter turn both are, and P - pi is taken.
struct AlignCase {
  const char* name;
  float normal;
  float aligned;
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class AlignToFlatImage : public testing::TestWithParam<AlignCase> {};

TEST_P(AlignToFlatImage, PicksTheCandidateNearerZero) {
  const AlignCase& c = GetParam();
  const cv::Mat image(5, 5, CV_8U, cv::Scalar(90));
  const cv::Mat normal(5, 5, CV_32F, cv::Scalar(c.normal));
  const cv::Mat aligned = align_to_image_gradient(normal, image);
  ASSERT_EQ(aligned.type(), CV_32F);
  EXPECT_NEAR(aligned.at<float>(2, 2), c.aligned, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignToFlatImage,
    testing::Values(AlignCase{"Small", 0.3f, 0.3f},
                    AlignCase{"BeyondQuarterTurn", 2.0f, static_cast<float>(2.0 - kPi)},
                    AlignCase{"NegativeFolds", -0.3f, -0.3f},
                    AlignCase{"MoreThanHalfTurn", 3.5f, static_cast<float>(3.5 - kPi)},
                    AlignCase{"TieTakesOpposite", static_cast<float>(kPi / 2),
                              static_cast<float>(-kPi / 2)}),
    [](const testing::TestParamInfo<AlignCase>& info) { return info.param.name; });

TEST(PrepareAngleField, VerticalStepEdgeExamples) {
  // A predicted line angle of pi/2 is a normal angle of 0. Dark left: 0 is kept and the
  // level line runs at -pi/2, wrapped to 3pi/2. Bright left: -pi is chosen, giving pi/2.
  const cv::Mat normal(12, 12, CV_64F, cv::Scalar(0.0));
  const cv::Mat rising = prepare_angle_field(normal, vertical_step(12, 12, 6, 10, 200), true);
  const cv::Mat falling = prepare_angle_field(normal, vertical_step(12, 12, 6, 200, 10), true);
  ASSERT_EQ(rising.type(), CV_64F);
  EXPECT_NEAR(rising.at<double>(6, 6), 3 * kPi / 2, 1e-6);
  EXPECT_NEAR(falling.at<double>(6, 6), kPi / 2, 1e-6);
}

TEST(PrepareAngleField, BorderMarkingAndRange) {
  cv::RNG rng(7);
  cv::Mat image(17, 23, CV_8U);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::Mat normal(17, 23, CV_64F);
  rng.fill(normal, cv::RNG::UNIFORM, -20.0, 20.0);
  const cv::Mat before = normal.clone();

  const cv::Mat marked = prepare_angle_field(normal, image, true);
  const cv::Mat unmarked = prepare_angle_field(normal, image, false);
  EXPECT_EQ(cv::norm(normal, before, cv::NORM_INF), 0.0);
  const double two_pi_float = 6.2831854820251465;  // the wrap may round up to this value
  for (int i = 0; i < image.rows; ++i) {
    for (int j = 0; j < image.cols; ++j) {
      const double u = unmarked.at<double>(i, j);
      EXPECT_TRUE(u >= 0.0 && u <= two_pi_float) << i << "," << j << ": " << u;
      if (i == 0 || j == 0) {
        EXPECT_EQ(marked.at<double>(i, j), ANGLE_UNDEFINED);
      } else {
        EXPECT_EQ(marked.at<double>(i, j), u);
      }
    }
  }
}

TEST(PrepareAngleField, SizeMismatchIsAnImageLibraryError) {
  const cv::Mat image(8, 8, CV_8U, cv::Scalar(0));
  const cv::Mat normal(8, 7, CV_32F, cv::Scalar(0.0f));
  EXPECT_THROW(prepare_angle_field(normal, image, true), cv::Exception);
}
