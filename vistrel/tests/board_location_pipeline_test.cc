#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "transformation_fixture.h"

namespace {

using Lines = std::vector<cv::Vec4f>;

// Everything after detection runs on segments given by the test; the detector is loaded
// but not used.
class LocateBoard : public WithTransformation<> {
 protected:
  static cv::Mat photo() {
    cv::Mat p(480, 640, CV_8UC3);
    cv::randu(p, 0, 255);
    return p;
  }
};

void expect_not_found(const Transformation::StructOutput& out) {
  EXPECT_FALSE(out.found);
  EXPECT_TRUE(out.transformation_matrix.empty());
  EXPECT_TRUE(out.contour.empty());
  EXPECT_TRUE(out.unwarped_image.empty());
  EXPECT_TRUE(out.contour_image.empty());
}

// Sides of an axis-parallel board 100 ... 540 by 100 ... 380 in a 640 x 480 photo, each
// stopping short of the corners.
const Lines kRectangle = {
    cv::Vec4f(150, 100, 490, 100),  // above
    cv::Vec4f(150, 380, 490, 380),  // below
    cv::Vec4f(540, 130, 540, 350),  // right
    cv::Vec4f(100, 350, 100, 130),  // left
};

}  // namespace

TEST_F(LocateBoard, AxisParallelBoardGivesItsCornersAndAnIdentityWarp) {
  const cv::Mat input = photo();
  const cv::Mat before = input.clone();
  const auto out = P::locate_board(*t_, input, kRectangle);
  ASSERT_TRUE(out.found);
  const std::vector<cv::Point> expected = {
      {100, 380}, {100, 100}, {540, 100}, {540, 380}, {100, 380}};
  ASSERT_EQ(out.contour.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // The corners come from sides extended by 10000 pixels in float: allow a pixel.
    EXPECT_NEAR(out.contour[i].x, expected[i].x, 1) << i;
    EXPECT_NEAR(out.contour[i].y, expected[i].y, 1) << i;
  }
  EXPECT_EQ(out.contour.front(), out.contour.back());
  ASSERT_EQ(out.transformation_matrix.type(), CV_64F);
  EXPECT_LT(cv::norm(out.transformation_matrix, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-2);
  EXPECT_EQ(out.unwarped_image.size(), input.size());
  EXPECT_EQ(out.unwarped_image.type(), input.type());
  EXPECT_EQ(cv::norm(before, input, cv::NORM_INF), 0.0);
  EXPECT_NE(out.contour_image.data, input.data);
  EXPECT_NE(out.unwarped_image.data, input.data);
  // Green values per side: BL->TL 127, TL->TR 159, TR->BR 191, BR->BL 223; blue and red 0.
  const cv::Point middles[] = {{out.contour[0].x, 240},
                               {320, out.contour[1].y},
                               {out.contour[2].x, 240},
                               {320, out.contour[3].y}};
  const int greens[] = {127, 159, 191, 223};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(out.contour_image.at<cv::Vec3b>(middles[s]), cv::Vec3b(0, greens[s], 0)) << s;
  }
}

TEST_F(LocateBoard, SegmentsOfLengthFiftyAreDropped) {
  // Each side exactly 50 long: nothing passes the length filter.
  const Lines fifty = {cv::Vec4f(200, 100, 250, 100), cv::Vec4f(200, 380, 250, 380),
                       cv::Vec4f(540, 130, 540, 180), cv::Vec4f(100, 180, 100, 130)};
  expect_not_found(P::locate_board(*t_, photo(), fifty));
  // Just above 50 they pass; the quadrilateral is implausible but is the best there is.
  const Lines longer = {cv::Vec4f(200, 100, 250.5f, 100), cv::Vec4f(200, 380, 250.5f, 380),
                        cv::Vec4f(540, 130, 540, 180.5f), cv::Vec4f(100, 180.5f, 100, 130)};
  EXPECT_TRUE(P::locate_board(*t_, photo(), longer).found);
}

TEST_F(LocateBoard, AnEmptyGroupMeansNoBoard) {
  for (size_t missing = 0; missing < kRectangle.size(); ++missing) {
    Lines three = kRectangle;
    three.erase(three.begin() + missing);
    expect_not_found(P::locate_board(*t_, photo(), three));
  }
  expect_not_found(P::locate_board(*t_, photo(), Lines()));
}

TEST_F(LocateBoard, ContourTruncatesTowardZero) {
  // Top side on y = 3.9 and left side on x = -0.7: the top-left corner (-0.7, 3.9) becomes
  // (0, 3).
  const Lines lines = {cv::Vec4f(60, 3.9f, 300, 3.9f), cv::Vec4f(60, 400, 300, 400),
                       cv::Vec4f(560, 100, 560, 300), cv::Vec4f(-0.7f, 100, -0.7f, 300)};
  const auto out = P::locate_board(*t_, photo(), lines);
  ASSERT_TRUE(out.found);
  EXPECT_EQ(out.contour[1], cv::Point(0, 3));
}

TEST_F(LocateBoard, CornersBeyondIntSaturate) {
  // Sides far outside the photo put the corners beyond the range of int: they saturate to
  // the nearest limit instead of an undefined conversion, and drawing still works.
  const Lines lines = {cv::Vec4f(-3e9f, 100, 3e9f, 100), cv::Vec4f(-3e9f, 380, 3e9f, 380),
                       cv::Vec4f(5e9f, -1e9f, 5e9f, 1e9f), cv::Vec4f(-5e9f, 1e9f, -5e9f, -1e9f)};
  const auto out = P::locate_board(*t_, photo(), lines);
  ASSERT_TRUE(out.found);
  ASSERT_EQ(out.contour.size(), 5u);
  EXPECT_EQ(out.contour[0].x, INT_MIN);
  EXPECT_EQ(out.contour[1].x, INT_MIN);
  EXPECT_EQ(out.contour[2].x, INT_MAX);
  EXPECT_EQ(out.contour[3].x, INT_MAX);
  EXPECT_EQ(out.contour_image.size(), cv::Size(640, 480));
}

TEST_F(LocateBoard, TheBestRankedOfTwoPlausibleBoardsIsChosen) {
  // Two horizontal pairs share the vertical sides. The inner pair is longer, nearer the
  // centre and takes pair place 0; both boards pass the plausibility test, so the ranking
  // alone decides: by hand, the inner board scores 8.35 and the outer one 23.2.
  const Lines lines = {
      cv::Vec4f(120, 100, 520, 100), cv::Vec4f(170, 50, 470, 50),    // above
      cv::Vec4f(120, 380, 520, 380), cv::Vec4f(170, 430, 470, 430),  // below
      cv::Vec4f(540, 130, 540, 350), cv::Vec4f(100, 350, 100, 130),  // right, left
  };
  const auto out = P::locate_board(*t_, photo(), lines);
  ASSERT_TRUE(out.found);
  ASSERT_EQ(out.contour.size(), 5u);
  EXPECT_NEAR(out.contour[1].y, 100, 1);  // top-left
  EXPECT_NEAR(out.contour[0].y, 380, 1);  // bottom-left
}

TEST_F(LocateBoard, TheCallersPhotoIsWarpedWithABlackBorder) {
  // A tilted board maps part of the output from outside the photo, and those pixels are 0.
  const Lines tilted = {cv::Vec4f(150, 110, 490, 90), cv::Vec4f(150, 380, 490, 395),
                        cv::Vec4f(540, 130, 545, 350), cv::Vec4f(100, 350, 95, 130)};
  const cv::Mat input = photo();
  const auto out = P::locate_board(*t_, input, tilted);
  ASSERT_TRUE(out.found);
  cv::Mat expected;
  cv::warpPerspective(input, expected, out.transformation_matrix, input.size(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
  EXPECT_EQ(cv::norm(out.unwarped_image, expected, cv::NORM_INF), 0.0);
}

TEST_F(LocateBoard, ThePlausibleBoardIsPreferredAndOtherwiseTheBestRanked) {
  // One bottom line and the two sides are shared; two top lines make two candidates. The
  // long tilted top line makes the first-ranked candidate (better pair place, area and
  // distance to the centre, against a worse orientation and length difference), but its
  // sides differ by more than the shape test allows; the level top line makes a rectangle.
  // Tilting that one too, the other way, leaves no plausible board: the first-ranked wins.
  const cv::Vec4f tilted(120, 150, 520, 40);
  const cv::Vec4f bottom(120, 400, 520, 400);
  const cv::Vec4f right(540, 130, 540, 350);
  const cv::Vec4f left(100, 350, 100, 130);
  const struct {
    const char* name;
    cv::Vec4f other_top;
    bool other_plausible;
    float expected_top_left_y;
  } cases[] = {{"level", {200, 140, 440, 140}, true, 140.0f},
               {"tilted the other way", {200, 110, 440, 170}, false, 155.5f}};
  for (const auto& c : cases) {
    const auto plausible = [&](const cv::Vec4f& top) {
      return P::is_valid_quadrilateral(
          *t_, P::found_lines_to_extended_quad(*t_, Lines{top, bottom, right, left}));
    };
    ASSERT_FALSE(plausible(tilted)) << c.name;
    ASSERT_EQ(plausible(c.other_top), c.other_plausible) << c.name;
    const auto out = P::locate_board(*t_, photo(), Lines{tilted, c.other_top, bottom, right, left});
    ASSERT_TRUE(out.found) << c.name;
    EXPECT_NEAR(out.contour[1].y, c.expected_top_left_y, 1) << c.name;
  }
}
