#include "board_locator/working_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace {

using namespace vistrel;

struct SizeCase {
  const char* name;
  cv::Size photo;
  int max_side;
  cv::Size expected;
};

class WorkingSize : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

TEST_P(WorkingSize, LongSideCappedAspectKept) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(working_size(c.photo, c.max_side), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WorkingSize,
    ::testing::Values(SizeCase{"NoCap", {4032, 3024}, 0, {4032, 3024}},
                      SizeCase{"AtTheCap", {1920, 1080}, 1920, {1920, 1080}},
                      SizeCase{"Landscape", {4032, 3024}, 1920, {1920, 1440}},
                      SizeCase{"Portrait", {3024, 4032}, 1920, {1440, 1920}},
                      // 2160 * 1600 / 3840 = 900 exactly; 1000 * 1600 / 3001 rounds to 533.
                      SizeCase{"Wide", {3840, 2160}, 1600, {1600, 900}},
                      SizeCase{"Rounded", {3001, 1000}, 1600, {1600, 533}},
                      SizeCase{"Square", {5000, 5000}, 1280, {1280, 1280}},
                      SizeCase{"ThinKeepsOnePixel", {10000, 2}, 100, {100, 1}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(ToWorkingSize, SharesThePhotoWhenNotShrunkAndAveragesOtherwise) {
  cv::Mat photo(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  photo(cv::Rect(0, 0, 30, 40)).setTo(cv::Scalar(110, 120, 130));
  const cv::Mat same = to_working_size(photo, photo.size());
  EXPECT_EQ(same.data, photo.data);
  const cv::Mat half = to_working_size(photo, {30, 20});
  ASSERT_EQ(half.size(), cv::Size(30, 20));
  EXPECT_EQ(half.type(), CV_8UC3);
  EXPECT_EQ(half.at<cv::Vec3b>(10, 5), cv::Vec3b(110, 120, 130));
  EXPECT_EQ(half.at<cv::Vec3b>(10, 25), cv::Vec3b(10, 20, 30));
}

TEST(RescalePoints, PixelCentresMapOntoTheSamePlaces) {
  // Working pixel 0 covers photo pixels 0 and 1 (their middle: 0.5); the working image's
  // far edge, 49.5, is the photo's far edge, 99.5. Worked out by hand.
  const auto out = rescale_points({{0, 0}, {49, 24}, {49.5f, 24.5f}}, {50, 25}, {100, 75});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].x, 0.5f);
  EXPECT_FLOAT_EQ(out[0].y, 1.0f);
  EXPECT_FLOAT_EQ(out[1].x, 98.5f);
  EXPECT_FLOAT_EQ(out[1].y, 73.0f);
  EXPECT_FLOAT_EQ(out[2].x, 99.5f);
  EXPECT_FLOAT_EQ(out[2].y, 74.5f);
}
