#include "board_locator/working_resolution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

struct BoundedCase {
  const char* name;
  cv::Size photo;
  int max_side;
  std::int64_t max_pixels;
  cv::Size expected;
};

class PixelBoundedWorkingSize : public ::testing::TestWithParam<BoundedCase> {};

TEST_P(PixelBoundedWorkingSize, AtMostThatManyPixelsForPhotosTheLongSideShrinks) {
  const BoundedCase& c = GetParam();
  const cv::Size working = working_size(c.photo, c.max_side, c.max_pixels);
  EXPECT_EQ(working, c.expected);
  if (working != c.photo && c.max_pixels > 0) {
    EXPECT_LE(static_cast<std::int64_t>(working.area()), c.max_pixels);
  }
}

constexpr std::int64_t kFullHdPixels = 1920 * 1080;

INSTANTIATE_TEST_SUITE_P(
    Sizes, PixelBoundedWorkingSize,
    ::testing::Values(
        // 4032 * sqrt(1920 * 1080 / (4032 * 3024)) = 1662.8; 3024 * 1662 / 4032 = 1246.5.
        BoundedCase{"Phone", {4032, 3024}, 1920, kFullHdPixels, {1662, 1247}},
        BoundedCase{"PhonePortrait", {3024, 4032}, 1920, kFullHdPixels, {1247, 1662}},
        BoundedCase{"LargeFourByThree", {8000, 6000}, 1920, kFullHdPixels, {1662, 1247}},
        // 16 : 9 at 1920 has exactly the bound's pixels: the long side alone decides.
        BoundedCase{"SixteenByNine", {3840, 2160}, 1920, kFullHdPixels, {1920, 1080}},
        BoundedCase{"NoBound", {4032, 3024}, 1920, 0, {1920, 1440}},
        // Photos the long side leaves alone keep their size, however many pixels.
        BoundedCase{"LongSideWithinMaxSide", {1920, 1440}, 1920, kFullHdPixels, {1920, 1440}},
        BoundedCase{"NoMaxSide", {4032, 3024}, 0, kFullHdPixels, {4032, 3024}},
        // 1376 x 727 (727 rounded from 726.5) has 1000352 pixels: one step down to 1375 x 726.
        BoundedCase{"RoundedShortSideLowersTheLongOne", {2000, 1056}, 1920, 1000000, {1375, 726}}),
    [](const ::testing::TestParamInfo<BoundedCase>& info) { return std::string(info.param.name); });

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

TEST(ToWorkingSize, HalvingFirstStaysCloseToOneAreaAverage) {
  // A textured photo of even sides, more than twice the working size: it is halved once
  // before the area averaging of the rest.
  cv::Mat photo(600, 800, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(photo, photo, cv::Size(0, 0), 1.5);
  cv::rectangle(photo, cv::Rect(200, 150, 300, 200), cv::Scalar(250, 250, 250), cv::FILLED);
  const cv::Size size(331, 248);
  cv::Mat direct;
  cv::resize(photo, direct, size, 0.0, 0.0, cv::INTER_AREA);
  const cv::Mat working = to_working_size(photo, size);
  ASSERT_EQ(working.size(), size);
  ASSERT_EQ(working.type(), CV_8UC3);
  cv::Mat difference;
  cv::absdiff(working, direct, difference);
  // About a grey level on this fine texture, the hardest case; a shift by a working pixel
  // would differ by far more.
  EXPECT_LT(cv::mean(difference.reshape(1))[0], 1.5);
  // Far from every edge the flat rectangle stays flat.
  EXPECT_EQ(working.at<cv::Vec3b>(103, 145), cv::Vec3b(250, 250, 250));
  // An exact half is OpenCV's 2 x 2 average itself.
  cv::Mat half;
  cv::resize(photo, half, cv::Size(400, 300), 0.0, 0.0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(to_working_size(photo, {400, 300}), half, cv::NORM_INF), 0.0);
}

TEST(ToWorkingSize, ShrinkingByLessThanTwoIsOpenCvsAreaAverageToAGreyLevel) {
  // Odd sides: no halving, the whole shrink is the area average by less than 2, here by
  // different factors along the two axes, and by 1 along one of them.
  cv::Mat photo(377, 501, CV_8UC3);
  cv::RNG rng(9);
  rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
  for (const cv::Size size : {cv::Size(400, 300), cv::Size(251, 377), cv::Size(499, 190)}) {
    cv::Mat expected;
    cv::resize(photo, expected, size, 0.0, 0.0, cv::INTER_AREA);
    const cv::Mat working = to_working_size(photo, size);
    ASSERT_EQ(working.size(), size);
    ASSERT_EQ(working.type(), CV_8UC3);
    EXPECT_LE(cv::norm(working, expected, cv::NORM_INF), 1.0) << size;
  }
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
