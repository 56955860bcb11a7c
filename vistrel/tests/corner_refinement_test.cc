#include "board_locator/corner_refinement.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace vistrel;

constexpr int kSuper = 8;

// A bright quadrilateral (corners BL, TL, TR, BR, pixel centres at integer coordinates) on a
// dark photo, drawn 8 times larger and area-averaged down, so that each edge pixel holds its
// covered share to 1/64: the true edge sits where the corners say.
cv::Mat quad_photo(const cv::Size& size, const std::vector<cv::Point2f>& corners, int inside,
                   int outside) {
  cv::Mat big(size * kSuper, CV_8UC3, cv::Scalar::all(outside));
  std::vector<cv::Point> poly;
  for (const cv::Point2f& c : corners) {
    // Sub-pixel vertices with 8 fractional bits.
    poly.emplace_back(cvRound(((c.x + 0.5) * kSuper - 0.5) * 256),
                      cvRound(((c.y + 0.5) * kSuper - 0.5) * 256));
  }
  cv::fillConvexPoly(big, poly, cv::Scalar::all(inside), cv::LINE_8, 8);
  cv::Mat photo;
  cv::resize(big, photo, size, 0, 0, cv::INTER_AREA);
  return photo;
}

const std::vector<cv::Point2f> kTruth{
    {101.3f, 402.6f}, {88.2f, 96.4f}, {530.7f, 71.9f}, {552.1f, 421.2f}};

std::vector<cv::Point2f> moved(const std::vector<cv::Point2f>& corners, float by) {
  const std::array<cv::Point2f, 4> shifts{{{by, -by}, {-by, by}, {by, by}, {-by, -by}}};
  std::vector<cv::Point2f> out;
  for (int i = 0; i < 4; ++i) out.push_back(corners[i] + shifts[i]);
  return out;
}

double largest_error(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, cv::norm(a[i] - b[i]));
  return worst;
}

struct RefinementCase {
  const char* name;
  int inside, outside;
  double noise_sigma;  // grey levels
  double blur_sigma;   // pixels; a photo enlarged from a smaller one is this soft
  float start_error;   // pixels each corner starts away from the truth
  float band;
  bool cable;  // a dark cable lying across the top side
  double tolerance;
};

class RefineCorners : public ::testing::TestWithParam<RefinementCase> {};

}  // namespace

TEST_P(RefineCorners, SidesMoveOntoTheEdge) {
  const RefinementCase& c = GetParam();
  cv::Mat photo = quad_photo({640, 480}, kTruth, c.inside, c.outside);
  if (c.cable) {
    cv::line(photo, {250, 40}, {330, 140}, cv::Scalar::all(10), 9, cv::LINE_AA);
  }
  if (c.blur_sigma > 0) cv::GaussianBlur(photo, photo, cv::Size(), c.blur_sigma);
  if (c.noise_sigma > 0) {
    cv::Mat noise(photo.size(), CV_16SC3);
    cv::RNG rng(3);
    rng.fill(noise, cv::RNG::NORMAL, 0, c.noise_sigma);
    cv::Mat sum;
    photo.convertTo(sum, CV_16SC3);
    sum += noise;
    sum.convertTo(photo, CV_8UC3);
  }
  const std::vector<cv::Point2f> start = moved(kTruth, c.start_error);
  const RefinedCorners out = refine_corners(photo, start, c.band);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(out.refined_sides[i]) << "side " << i;
  EXPECT_LT(largest_error(out.corners, kTruth), c.tolerance)
      << "started " << largest_error(start, kTruth) << " px away";
}

INSTANTIATE_TEST_SUITE_P(
    Photos, RefineCorners,
    ::testing::Values(RefinementCase{"Sharp", 210, 40, 0, 0, 3.0f, 5.0f, false, 0.15},
                      RefinementCase{"DarkOnBright", 30, 220, 0, 0, 3.0f, 5.0f, false, 0.15},
                      RefinementCase{"FaintAndNoisy", 140, 128, 3.0, 0.7, 3.0f, 5.0f, false, 0.6},
                      RefinementCase{"SoftAsEnlargedFourTimes", 200, 50, 1.0, 3.0, 7.0f, 11.0f,
                                     false, 0.4},
                      RefinementCase{"CableAcrossTheTop", 210, 40, 1.0, 0, 3.0f, 5.0f, true, 0.3}),
    [](const ::testing::TestParamInfo<RefinementCase>& info) {
      return std::string(info.param.name);
    });

TEST(RefineCorners, WithoutEdgeEvidenceTheCornersStay) {
  const std::vector<cv::Point2f> start = moved(kTruth, 2.0f);
  // A photo without edges, and one whose edge lies outside the band.
  const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar::all(120));
  const cv::Mat far = quad_photo({640, 480}, moved(kTruth, 15.0f), 210, 40);
  for (const cv::Mat& photo : {flat, far}) {
    const RefinedCorners out = refine_corners(photo, start, 5.0f);
    EXPECT_EQ(out.corners, start);
    for (const bool refined : out.refined_sides) EXPECT_FALSE(refined);
  }
}

TEST(RefineCorners, ASideTooShortOrOutsideThePhotoKeepsItsPlace) {
  const cv::Mat photo = quad_photo({640, 480}, kTruth, 210, 40);
  cv::Vec4f side(1, 2, 3, 4);
  // 30 px long: its ends (the band and 5 % each) leave fewer positions than a fit needs.
  EXPECT_FALSE(refine_side(photo, {100, 100}, {130, 100}, 5.0f, side));
  EXPECT_FALSE(refine_side(photo, {-900, -50}, {-100, -50}, 5.0f, side));
  EXPECT_EQ(side, cv::Vec4f(1, 2, 3, 4));
}

TEST(RefinementBand, GrowsWithTheScaleFromAFloor) {
  EXPECT_FLOAT_EQ(refinement_band(0.5), refinement_band(1.0));
  EXPECT_LT(refinement_band(1.0), refinement_band(2.0));
  EXPECT_LT(refinement_band(2.0), refinement_band(4.0));
}
