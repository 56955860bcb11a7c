#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "candidate_search_fixture.h"

namespace {

using Lines = std::vector<cv::Vec4f>;

// The literal central-square test: a full-size mask with the filled 100 x 100 square, a
// full-size image with the segment drawn by cv::line between the truncated ends, and a count
// of the pixels where both are set. The filter must decide exactly as this does.
bool reference_touches_square(cv::Point p1, cv::Point p2, const cv::Size& size) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  cv::rectangle(mask, cv::Rect((size.width - 100) / 2, (size.height - 100) / 2, 100, 100),
                cv::Scalar(1), -1, cv::LINE_8, 0);
  cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1);
  cv::line(drawn, p1, p2, cv::Scalar(1), 1, cv::LINE_8, 0);
  cv::Mat sum;
  cv::add(drawn, mask, sum);
  return cv::countNonZero(sum >= 2) > 0;
}

bool reference_touches_square(const cv::Vec4f& l, const cv::Size& size) {
  return reference_touches_square(cv::Point(static_cast<int>(l[0]), static_cast<int>(l[1])),
                                  cv::Point(static_cast<int>(l[2]), static_cast<int>(l[3])), size);
}

class FilterLinesByRectangle : public CandidateSearch {
 protected:
  bool kept(const cv::Vec4f& l, const cv::Size& size) {
    return P::filter_lines_by_rectangle(t(), Lines{l}, size).size() == 1;
  }
};

struct SquareCase {
  const char* name;
  cv::Size size;
  cv::Vec4f line;
  bool kept;
};

class CentralSquareCases : public FilterLinesByRectangle,
                           public ::testing::WithParamInterface<SquareCase> {};

// Square corners by truncating division: width 101 and 99 give x0 = 0, width 80 gives -10;
// height 301 gives y0 = 100 (rows 100..199), where rounding would give 101.
const SquareCase kSquareCases[] = {
    {"Width101LastSquareColumnDropped", {101, 300}, {99, 0, 99, 299}, false},
    {"Width101ColumnAfterSquareKept", {101, 300}, {100, 0, 100, 299}, true},
    {"Width99SquareSpansWholeWidth", {99, 300}, {98, 0, 98, 299}, false},
    {"Width99FirstColumn", {99, 300}, {0, 0, 0, 299}, false},
    {"Width80SquareSpansWholeWidth", {80, 300}, {79, 0, 79, 299}, false},
    {"Width80OutsideSquareRows", {80, 300}, {0, 0, 79, 99}, true},
    {"Height301FirstSquareRowDropped", {300, 301}, {0, 100, 299, 100}, false},
    {"Height301LastSquareRowDropped", {300, 301}, {0, 199, 299, 199}, false},
    {"Height301RowAfterSquareKept", {300, 301}, {0, 200, 299, 200}, true},
    {"Height301RowBeforeSquareKept", {300, 301}, {0, 99, 299, 99}, true},
    // Square 100..199 both ways. The raster of (0, 200)-(100, 100) is (x, 200 - x): only
    // (100, 100) lies in the square. The parallel one a pixel to the left misses it.
    {"SinglePixelOfSquareDropped", {300, 300}, {0, 200, 100, 100}, false},
    {"OnePixelOutsideKept", {300, 300}, {0, 199, 99, 100}, true},
    {"PassesNearSquareKept", {300, 300}, {0, 99, 299, 99}, true},
    {"ThroughCentreDropped", {300, 300}, {0, 0, 299, 299}, false},
    // Ends are truncated, not rounded: 49.9 is drawn at 49 (square 50..149 on 200 x 200),
    // 99.9 at 99, and -0.5 at 0 (inside the image, in the square of a 100-wide image).
    {"FortyNinePointNineDrawnAt49", {200, 200}, {49.9f, 0, 49.9f, 199}, true},
    {"NinetyNinePointNineDrawnAt99", {300, 300}, {99.9f, 0, 99.9f, 299}, true},
    {"MinusHalfDrawnAtZero", {100, 300}, {-0.5f, 0, -0.5f, 299}, false},
    {"MinusOneStaysOutside", {100, 300}, {-1.0f, 0, -1.0f, 299}, true},
    {"DegenerateInsideDropped", {300, 300}, {150, 150, 150, 150}, false},
    {"DegenerateOutsideKept", {300, 300}, {10, 10, 10, 10}, true},
    {"EntirelyOutsideImageKept", {300, 300}, {-50, -50, -10, 500}, true},
    // Crossing the square only outside the image is no touch; clipped to the image it is.
    {"ClippedEndsStillCrossSquare", {300, 300}, {-1000, 150, 1000, 150}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CentralSquareCases, ::testing::ValuesIn(kSquareCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(CentralSquareCases, MatchesHandRaster) {
  const SquareCase& c = GetParam();
  EXPECT_EQ(kept(c.line, c.size), c.kept);
  // The hand values are also what the literal raster decides.
  EXPECT_EQ(!reference_touches_square(c.line, c.size), c.kept);
}

TEST_F(FilterLinesByRectangle, KeepsInputOrderAndEmptyInput) {
  EXPECT_TRUE(P::filter_lines_by_rectangle(t(), Lines{}, cv::Size(300, 300)).empty());
  const Lines in = {{0, 10, 299, 10}, {0, 0, 299, 299}, {10, 0, 10, 299}, {0, 290, 5, 299}};
  const Lines out = P::filter_lines_by_rectangle(t(), in, cv::Size(300, 300));
  EXPECT_EQ(out, (Lines{in[0], in[2], in[3]}));
}

TEST_F(FilterLinesByRectangle, EndsBeyondIntSaturate) {
  // 1e12 and -1e12 become INT_MAX and INT_MIN; the raster of those ints is the reference.
  const cv::Size size(200, 200);
  const cv::Vec4f across(1e12f, 100, -1e12f, 100);
  const bool expected =
      !reference_touches_square(cv::Point(INT_MAX, 100), cv::Point(INT_MIN, 100), size);
  EXPECT_FALSE(expected);
  EXPECT_EQ(kept(across, size), expected);
  const cv::Vec4f far_away(1e12f, 1e12f, 3e12f, -2e12f);
  EXPECT_TRUE(kept(far_away, size));
  const cv::Vec4f from_far(-1e12f, -1e12f, 150, 150);
  EXPECT_EQ(kept(from_far, size),
            !reference_touches_square(cv::Point(INT_MIN, INT_MIN), cv::Point(150, 150), size));
}

TEST_F(FilterLinesByRectangle, AgreesWithFullImageRasterOnRandomSegments) {
  const cv::Size sizes[] = {{80, 60},  {99, 99},   {101, 101}, {80, 300}, {101, 250},
                            {300, 99}, {640, 480}, {257, 131}, {1, 1},    {100, 100}};
  std::mt19937 rng(20240611);
  int checked = 0, dropped = 0;
  for (const cv::Size& size : sizes) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    std::uniform_real_distribution<float> ux(-1.5f * w, 2.5f * w), uy(-1.5f * h, 2.5f * h);
    std::uniform_real_distribution<float> near_x(-2.0f, w + 2.0f), near_y(-2.0f, h + 2.0f);
    std::uniform_int_distribution<int> kind(0, 5), ix(-3, size.width + 3), iy(-3, size.height + 3);
    for (int i = 0; i < 800; ++i) {
      cv::Vec4f l;
      switch (kind(rng)) {
        case 0:  // Anywhere, ends mostly outside the image.
          l = {ux(rng), uy(rng), ux(rng), uy(rng)};
          break;
        case 1:  // Inside or just around the image.
          l = {near_x(rng), near_y(rng), near_x(rng), near_y(rng)};
          break;
        case 2: {  // Degenerate: both ends on one point.
          const float x = near_x(rng), y = near_y(rng);
          l = {x, y, x, y};
          break;
        }
        case 3:  // Integer ends, where truncation is exact.
          l = {float(ix(rng)), float(iy(rng)), float(ix(rng)), float(iy(rng))};
          break;
        case 4: {  // Axis-parallel.
          const float x = near_x(rng);
          l = {x, uy(rng), x, uy(rng)};
          break;
        }
        default: {  // Exact diagonals in both directions.
          const float x = float(ix(rng)), y = float(iy(rng));
          const float d = float(ix(rng)) * (i % 2 ? 1.0f : -1.0f);
          l = {x, y, x + d, y + (i % 4 < 2 ? d : -d)};
          break;
        }
      }
      const bool expected = !reference_touches_square(l, size);
      ASSERT_EQ(kept(l, size), expected)
          << "segment (" << l[0] << ", " << l[1] << ", " << l[2] << ", " << l[3] << ") in "
          << size.width << " x " << size.height;
      ++checked;
      dropped += expected ? 0 : 1;
    }
  }
  // Both outcomes must be well represented for the agreement to mean something.
  EXPECT_GT(dropped, checked / 10);
  EXPECT_LT(dropped, checked * 9 / 10);
}

namespace {

struct OrientationCase {
  const char* name;
  cv::Vec4f line;
  bool horizontal;
};

class CheckLinesEmptyAndOrientation : public CandidateSearch,
                                      public ::testing::WithParamInterface<OrientationCase> {};

const OrientationCase kOrientationCases[] = {
    {"Flat", {0, 0, 10, 1}, true},
    {"Steep", {0, 0, 1, 10}, false},
    {"VerticalSlopeAboutDyTimes1e8", {5, 0, 5, 10}, false},
    {"ZeroLengthIsHorizontal", {3, 3, 3, 3}, true},
    // The 1e-8 added to the x difference: s just below 1 when x grows, just above when it
    // shrinks.
    {"FortyFiveRightwardIsHorizontal", {0, 0, 10, 10}, true},
    {"FortyFiveLeftwardIsVertical", {10, 10, 0, 0}, false},
    {"FortyFiveRightwardUpIsHorizontal", {0, 10, 10, 0}, true},
    {"FortyFiveLeftwardUpIsVertical", {10, 0, 0, 10}, false},
};

class OrientationNames : public CandidateSearch {};
class SortLinesIntoQuarts : public CandidateSearch {};
class RankLinesByLength : public CandidateSearch {};

INSTANTIATE_TEST_SUITE_P(Cases, CheckLinesEmptyAndOrientation,
                         ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(CheckLinesEmptyAndOrientation, SplitsBySlope) {
  const OrientationCase& c = GetParam();
  const Lines in = {c.line};
  const Lines horizontal = P::check_lines_empty_and_orientation(t(), in, std::string("horizontal"));
  const Lines vertical = P::check_lines_empty_and_orientation(t(), in, std::string("vertical"));
  EXPECT_EQ(horizontal.size(), c.horizontal ? 1u : 0u);
  EXPECT_EQ(vertical.size(), c.horizontal ? 0u : 1u);
}

TEST_F(OrientationNames, MatchWholeString) {
  const Lines in = {{0, 0, 10, 1}, {0, 0, 1, 10}, {0, 5, 10, 4}, {7, 0, 6, 10}};
  EXPECT_EQ(P::check_lines_empty_and_orientation(t(), in, std::string("horizontal")),
            (Lines{in[0], in[2]}));
  EXPECT_EQ(P::check_lines_empty_and_orientation(t(), in, std::string("vertical")),
            (Lines{in[1], in[3]}));
  for (const char* name : {"Horizontal", "VERTICAL", "", "horizontal ", "vert", "horizontalx"}) {
    EXPECT_TRUE(P::check_lines_empty_and_orientation(t(), in, std::string(name)).empty()) << name;
  }
  EXPECT_TRUE(P::check_lines_empty_and_orientation(t(), Lines{}, std::string("vertical")).empty());
}

TEST_F(SortLinesIntoQuarts, StrictSidesKeepInputOrder) {
  const cv::Point2f centre(100, 100);
  const Lines horizontal = {
      {0, 50, 10, 60},     // above
      {0, 150, 10, 160},   // below
      {0, 50, 10, 150},    // across the centre row
      {0, 100, 10, 50},    // one end on the centre row
      {0, 150, 10, 100},   // one end on the centre row
      {20, 10, 90, 20},    // above, after the first
      {20, 101, 90, 190},  // below, after the first
  };
  const Lines vertical = {
      {150, 0, 160, 10},   // right
      {50, 0, 60, 10},     // left
      {50, 0, 150, 10},    // across the centre column
      {100, 0, 150, 10},   // one end on the centre column
      {60, 0, 100, 10},    // one end on the centre column
      {101, 20, 190, 30},  // right, after the first
      {10, 20, 99, 30},    // left, after the first
  };
  const auto [above, below, right, left] =
      P::sort_lines_into_quarts(t(), horizontal, vertical, centre);
  EXPECT_EQ(above, (Lines{horizontal[0], horizontal[5]}));
  EXPECT_EQ(below, (Lines{horizontal[1], horizontal[6]}));
  EXPECT_EQ(right, (Lines{vertical[0], vertical[5]}));
  EXPECT_EQ(left, (Lines{vertical[1], vertical[6]}));

  // Empty lists give four empty groups.
  const auto [a2, b2, r2, l2] = P::sort_lines_into_quarts(t(), Lines{}, Lines{}, centre);
  EXPECT_TRUE(a2.empty() && b2.empty() && r2.empty() && l2.empty());
}

TEST_F(RankLinesByLength, LongestFirst) {
  const cv::Vec4f three(3, 0, 0, 0), ten(0, 0, 6, 8), five(4, 3, 0, 0);
  EXPECT_EQ(P::rank_lines_by_length(t(), Lines{three, ten, five}), (Lines{ten, five, three}));
  EXPECT_TRUE(P::rank_lines_by_length(t(), Lines{}).empty());

  // Segments with a NaN end have no length and go after every segment that has one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Vec4f unknown(nan, 0, 1, 1), unknown_too(0, 0, 1, nan);
  // Enough of them that the sort goes past its first insertion pass, where an order that
  // put a NaN before another would run off the list.
  Lines mixed{unknown, three, unknown_too, ten};
  for (int k = 0; k < 40; ++k) mixed.push_back(k % 2 == 0 ? unknown : unknown_too);
  const Lines ranked = P::rank_lines_by_length(t(), mixed);
  ASSERT_EQ(ranked.size(), mixed.size());
  EXPECT_EQ(ranked[0], ten);
  EXPECT_EQ(ranked[1], three);
  for (size_t k = 2; k < ranked.size(); ++k) {
    EXPECT_TRUE(std::isnan(ranked[k][0]) || std::isnan(ranked[k][3])) << k;
  }
}
