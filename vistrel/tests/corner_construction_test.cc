#include <gtest/gtest.h>

#include <vector>

#include "candidate_search_fixture.h"

namespace {

using Lines = std::vector<cv::Vec4f>;

class FoundLinesToExtendedQuad : public CandidateSearch {};

// The 10000-pixel extension puts the ends near 1e4, where a float step is about 1e-3; the
// intersection inherits a few such steps.
constexpr float kTolerance = 0.05f;

void expect_sides(const Lines& sides, const Lines& expected) {
  ASSERT_EQ(sides.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(sides[k][i], expected[k][i], kTolerance) << "side " << k << " value " << i;
    }
  }
}

// Corners TL (150, 100), TR (500, 100), BL (150, 300), BR (500, 300) as left, top, right,
// bottom sides of the loop BL -> TL -> TR -> BR -> BL.
const Lines kExpectedBox = {
    {150, 300, 150, 100}, {150, 100, 500, 100}, {500, 100, 500, 300}, {500, 300, 150, 300}};

}  // namespace

TEST_F(FoundLinesToExtendedQuad, AxisLinesGiveTheirCrossings) {
  // Upper y = 100, lower y = 300, right x = 500, left x = 150, each inside the box.
  expect_sides(P::found_lines_to_extended_quad(t(), Lines{{200, 100, 400, 100},
                                                          {180, 300, 420, 300},
                                                          {500, 150, 500, 250},
                                                          {150, 120, 150, 280}}),
               kExpectedBox);
  // Segments that stop 50 pixels short of every corner, or overshoot, or run the other way.
  expect_sides(P::found_lines_to_extended_quad(t(), Lines{{200, 100, 450, 100},
                                                          {450, 300, 200, 300},
                                                          {500, 250, 500, 150},
                                                          {150, 150, 150, 250}}),
               kExpectedBox);
  expect_sides(
      P::found_lines_to_extended_quad(
          t(),
          Lines{{600, 100, 0, 100}, {0, 300, 900, 300}, {500, 0, 500, 700}, {150, 800, 150, -20}}),
      kExpectedBox);
}

TEST_F(FoundLinesToExtendedQuad, TiltedLines) {
  // Lines through hand-picked corners TL (100, 80), TR (520, 110), BL (90, 400),
  // BR (530, 380); each segment is the middle third of its side.
  const cv::Point2f tl(100, 80), tr(520, 110), bl(90, 400), br(530, 380);
  auto middle = [](cv::Point2f a, cv::Point2f b) {
    const cv::Point2f p = a + (b - a) * (1.0f / 3), q = a + (b - a) * (2.0f / 3);
    return cv::Vec4f(p.x, p.y, q.x, q.y);
  };
  expect_sides(P::found_lines_to_extended_quad(
                   t(), Lines{middle(tl, tr), middle(bl, br), middle(tr, br), middle(tl, bl)}),
               quad_from_corners(bl, tl, tr, br));
}

TEST_F(FoundLinesToExtendedQuad, ParallelPairLeavesTheOrigin) {
  // The left line is level like the upper one: the top-left corner stays at (0, 0). The
  // lower line is slanted, so the bottom-left corner still exists.
  const Lines lines = {{100, 100, 400, 100},  // upper, y = 100
                       {0, 300, 400, 310},    // lower, y = 300 + x / 40
                       {500, 0, 500, 400},    // right, x = 500
                       {0, 250, 50, 250}};    // left, level
  const Lines sides = P::found_lines_to_extended_quad(t(), lines);
  ASSERT_EQ(sides.size(), 4u);
  // Lower meets y = 250 at x = -2000; it meets x = 500 at y = 312.5.
  expect_sides(sides, Lines{{-2000, 250, 0, 0},
                            {0, 0, 500, 100},
                            {500, 100, 500, 312.5f},
                            {500, 312.5f, -2000, 250}});
  // Side 0 ends and side 1 starts exactly at the origin.
  EXPECT_EQ(sides[0][2], 0.0f);
  EXPECT_EQ(sides[0][3], 0.0f);
  EXPECT_EQ(sides[1][0], 0.0f);
  EXPECT_EQ(sides[1][1], 0.0f);
}
