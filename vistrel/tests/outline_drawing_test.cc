#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "board_locator/outline_drawing.h"

using vistrel::clip_to_outline_reach;
using vistrel::draw_outline;
using vistrel::kOutlineDrawReach;

namespace {

constexpr int kReach = kOutlineDrawReach;

struct ClipCase {
  std::string name;
  cv::Point a, b;
  bool kept;
};

// Twice the signed area of the triangle p, a, b: zero when p is on the line a-b, and at
// most |a - b| away from zero for a point within a pixel of it.
double cross(const cv::Point& p, const cv::Point& a, const cv::Point& b) {
  return (static_cast<double>(b.x) - a.x) * (static_cast<double>(p.y) - a.y) -
         (static_cast<double>(b.y) - a.y) * (static_cast<double>(p.x) - a.x);
}

}  // namespace

TEST(ClipToOutlineReach, EndsWithinReachStayAndFarEndsMoveOntoTheBoxAlongTheSide) {
  const cv::Size size(640, 480);
  const int right = 639 + kReach;
  const int bottom = 479 + kReach;
  const std::vector<ClipCase> cases = {
      {"inside", {10, 20}, {600, 470}, true},
      {"on the box corners", {-kReach, -kReach}, {right, bottom}, true},
      {"one end just beyond", {100, 100}, {right + 1, 100}, true},
      {"far diagonal", {100, 100}, {-50000000, -50000000}, true},
      {"limits of int across the image", {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, true},
      {"int limits, steep", {0, 0}, {126, INT_MIN}, true},
      {"both far, through the image", {-2000000000, 240}, {2000000000, 240}, true},
      {"both far, beside the image", {-2000000000, -kReach - 1}, {2000000000, -kReach - 1}, false},
      {"both far, missing a corner", {-2000000000, 0}, {0, -2000000000}, false},
      {"vertical beyond the right", {right + 5, -10}, {right + 5, 2000000000}, false},
  };
  const auto in_box = [&](const cv::Point& p) {
    // A cut end is rounded to the nearest pixel, so it may sit half a pixel outside.
    return p.x >= -kReach - 1 && p.x <= right + 1 && p.y >= -kReach - 1 && p.y <= bottom + 1;
  };
  const auto strictly_in_box = [&](const cv::Point& p) {
    return p.x >= -kReach && p.x <= right && p.y >= -kReach && p.y <= bottom;
  };
  const auto on_edge = [&](const cv::Point& p) {
    return std::abs(p.x + kReach) <= 1 || std::abs(p.x - right) <= 1 ||
           std::abs(p.y + kReach) <= 1 || std::abs(p.y - bottom) <= 1;
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Point a = c.a;
    cv::Point b = c.b;
    ASSERT_EQ(clip_to_outline_reach(a, b, size), c.kept);
    if (!c.kept) {
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
      continue;
    }
    EXPECT_TRUE(in_box(a)) << a;
    EXPECT_TRUE(in_box(b)) << b;
    const bool a_inside = strictly_in_box(c.a);
    const bool b_inside = strictly_in_box(c.b);
    if (a_inside) {
      EXPECT_EQ(a, c.a);
    }
    if (b_inside) {
      EXPECT_EQ(b, c.b);
    }
    // The cut ends are on the side: within a pixel of the line through the original ends,
    // and on the box's edge.
    const double length = cv::norm(cv::Point2d(c.b) - cv::Point2d(c.a));
    for (const cv::Point& p : {a, b}) {
      EXPECT_LE(std::abs(cross(p, c.a, c.b)), length) << p;
    }
    for (const cv::Point& p : {a, b}) {
      if (p == c.a && a_inside) continue;
      if (p == c.b && b_inside) continue;
      EXPECT_TRUE(on_edge(p)) << p;
    }
  }
}

TEST(DrawOutline, SidesWithinReachAreDrawnAsCvLineDrawsThem) {
  const std::vector<cv::Point> contour = {
      {100, 380}, {-3000, 90}, {540, -60000}, {900, 380}, {100, 380}};
  cv::Mat drawn(480, 640, CV_8UC3, cv::Scalar(30, 60, 90));
  cv::Mat expected = drawn.clone();
  draw_outline(drawn, contour);
  const int greens[] = {127, 159, 191, 223};
  for (int s = 0; s < 4; ++s) {
    cv::line(expected, contour[s], contour[s + 1], cv::Scalar(0, greens[s], 0), 2, cv::LINE_8, 0);
  }
  EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0);
}

TEST(DrawOutline, SidesToFarCornersAreDrawnOnTheirLineWhereTheyCrossTheImage) {
  struct Case {
    std::string name;
    std::vector<cv::Point> contour;
    // Least number of pixels of each side, for the sides that cross the image.
    std::vector<int> least;
  };
  const std::vector<Case> cases = {
      // Corners of nearly parallel sides saturated to the limits of int: an outline of this
      // kind made cv::line fail with a division fault. Side 3 runs back along the diagonal
      // across the whole image.
      {"limits of int",
       {{INT_MIN, INT_MIN}, {0, 0}, {126, INT_MIN}, {220, 220}, {INT_MIN, INT_MIN}},
       {0, 0, 0, 150}},
      // Ends hundreds of millions of pixels out, which cv::line takes up to a second a side
      // to walk.
      {"far but within int",
       {{20, 180}, {-100000000, -99000000}, {150, 10}, {300000000, 180}, {20, 180}},
       {20, 10, 40, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(203, 191, CV_8UC3, cv::Scalar(40, 90, 160));
    draw_outline(image, c.contour);
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      const int green = 127 + 32 * s;
      const cv::Point& a = c.contour[s];
      const cv::Point& b = c.contour[s + 1];
      const double length = cv::norm(cv::Point2d(b) - cv::Point2d(a));
      int pixels = 0;
      for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
          if (image.at<cv::Vec3b>(y, x) != cv::Vec3b(0, static_cast<unsigned char>(green), 0)) {
            continue;
          }
          ++pixels;
          // Distance of the pixel from the side's line: a 2-pixel line lies within 2 pixels.
          const double distance = std::abs(cross(cv::Point(x, y), a, b)) / length;
          EXPECT_LE(distance, 2.0) << cv::Point(x, y);
        }
      }
      EXPECT_GE(pixels, c.least[static_cast<size_t>(s)]);
    }
  }
}

TEST(DrawOutline, SidesWhollyOutsideTheirReachAreNotDrawn) {
  const std::vector<cv::Point> contour = {
      {-2000000000, -2000000000}, {2000000000, -2000000000}, {-2000000000, -2000000000}};
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  draw_outline(image, contour);
  EXPECT_EQ(cv::norm(image, cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), cv::NORM_INF), 0.0);
}
