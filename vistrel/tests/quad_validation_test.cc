#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_locator/angle_constants.h"
#include "candidate_search_fixture.h"

namespace {

using Values = std::vector<float>;

class IsValidQuadrilateral : public CandidateSearch {};
class QuadPredicates : public CandidateSearch {};

// Top and right level and upright; the left side meets top and bottom at `alpha` degrees,
// so the corner angles are (alpha, 90, 90, alpha). Height 200.
std::vector<cv::Vec4f> right_trapezium(float alpha) {
  const float run = 200.0f / std::tan(alpha * static_cast<float>(vistrel::kPi) / 180.0f);
  return quad_from_corners({100 - run, 300}, {100, 100}, {500, 100}, {500, 300});
}

}  // namespace

TEST_F(IsValidQuadrilateral, SizeAndShape) {
  const cv::Point2f c(500, 500);
  EXPECT_TRUE(P::is_valid_quadrilateral(t(), centred_rectangle(c, 200, 150)));
  EXPECT_TRUE(P::is_valid_quadrilateral(t(), centred_rectangle(c, 100, 100)));
  EXPECT_FALSE(P::is_valid_quadrilateral(t(), centred_rectangle(c, 99, 300)));
  EXPECT_FALSE(P::is_valid_quadrilateral(t(), centred_rectangle(c, 300, 99)));
  // Only the trapezium rule accepts these: opposite corners differ by 90 - alpha, the
  // bottom is longer than the top by 200 / tan(alpha) >= 100, the left and right sides
  // differ by less than 50. At 60 degrees every corner is in the band; at 54 one is not.
  EXPECT_TRUE(P::is_valid_quadrilateral(t(), right_trapezium(60)));
  EXPECT_FALSE(P::is_valid_quadrilateral(t(), right_trapezium(54)));
  // Only opposite corners agree: an isosceles trapezium with 45-degree corners (out of the
  // band) and a bottom 400 longer than the top.
  EXPECT_TRUE(P::is_valid_quadrilateral(
      t(), quad_from_corners({100, 300}, {300, 100}, {500, 100}, {700, 300})));
  // Degenerate: corners left at the origin.
  EXPECT_FALSE(
      P::is_valid_quadrilateral(t(), quad_from_corners({0, 0}, {0, 0}, {500, 100}, {500, 400})));
  EXPECT_FALSE(P::is_valid_quadrilateral(t(), std::vector<cv::Vec4f>(3, {0, 0, 500, 0})));
}

namespace {

struct PredicateCase {
  const char* name;
  Values angles, lengths;
  bool aspect, opposite_angles, opposite_lengths, trapezius, trapezius_angles, valid;
};

class PredicateCases : public CandidateSearch,
                       public ::testing::WithParamInterface<PredicateCase> {};

const PredicateCase kPredicateCases[] = {
    {"NothingHolds",
     {80, 80, 88, 88},
     {300, 400, 150, 380},
     true,
     false,
     false,
     false,
     true,
     false},
    {"OppositeLengthsHold",
     {80, 80, 88, 88},
     {300, 400, 260, 380},
     true,
     false,
     true,
     true,
     true,
     true},
    {"TrapeziumAt54OutOfBand",
     {54, 90, 90, 54},
     {200, 400, 180, 250},
     true,
     false,
     false,
     true,
     false,
     false},
    {"TrapeziumAt55OnBandEdge",
     {55, 90, 90, 55},
     {200, 400, 180, 250},
     true,
     false,
     false,
     true,
     true,
     true},
    {"OppositeAnglesHold",
     {70, 80, 74, 84},
     {300, 400, 100, 200},
     true,
     true,
     false,
     false,
     true,
     true},
    // Strict bounds: a difference of exactly 5, 100, 10 or 50 fails.
    {"OppositeAnglesExactlyFive",
     {70, 80, 75, 80},
     {300, 400, 100, 200},
     true,
     false,
     false,
     false,
     true,
     false},
    {"OppositeLengthsExactlyHundred",
     {60, 80, 90, 90},
     {300, 400, 200, 300},
     true,
     false,
     false,
     false,
     true,
     false},
    {"TrapeziumLengthsExactlyFifty",
     {60, 90, 90, 60},
     {250, 400, 200, 250},
     true,
     false,
     false,
     false,
     true,
     false},
    {"TrapeziumAnglesExactlyTen",
     {60, 90, 80, 70},
     {220, 400, 200, 250},
     true,
     false,
     false,
     false,
     true,
     false},
    // The trapezium test pairs the fourth angle with the first, the third with the second.
    {"TrapeziumPairsLeftAndRightCorners",
     {60, 85, 89, 68},
     {220, 400, 200, 250},
     true,
     false,
     false,
     true,
     true,
     true},
    // Size: means of exactly 100 pass, 99.5 fails whatever the shape.
    {"MeansExactlyHundred",
     {90, 90, 90, 90},
     {100, 100, 100, 100},
     true,
     true,
     true,
     true,
     true,
     true},
    {"TopBottomMeanBelowHundred",
     {90, 90, 90, 90},
     {300, 99, 300, 100},
     false,
     true,
     true,
     true,
     true,
     false},
    {"LeftRightMeanBelowHundred",
     {90, 90, 90, 90},
     {99, 300, 100, 300},
     false,
     true,
     true,
     true,
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PredicateCases, ::testing::ValuesIn(kPredicateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(PredicateCases, EachRuleAndTheirCombination) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(P::aspect_ratio(t(), c.lengths), c.aspect);
  EXPECT_EQ(P::is_opposite_angles_consistent(t(), c.angles), c.opposite_angles);
  EXPECT_EQ(P::is_opposite_lengths_consistent(t(), c.lengths), c.opposite_lengths);
  EXPECT_EQ(P::is_trapezius(t(), c.angles, c.lengths), c.trapezius);
  EXPECT_EQ(P::valid_trapezius_angles(t(), c.angles), c.trapezius_angles);
  const bool combined =
      c.aspect && (c.opposite_angles || c.opposite_lengths || (c.trapezius && c.trapezius_angles));
  EXPECT_EQ(combined, c.valid);
}

TEST_F(QuadPredicates, ShortVectors) {
  const Values three = {90, 90, 90};
  EXPECT_FALSE(P::aspect_ratio(t(), Values{300, 300, 300}));
  EXPECT_FALSE(P::is_opposite_angles_consistent(t(), three));
  EXPECT_FALSE(P::is_opposite_lengths_consistent(t(), Values{300, 300, 300}));
  EXPECT_FALSE(P::is_trapezius(t(), three, Values{300, 300, 300, 300}));
  EXPECT_FALSE(P::is_trapezius(t(), Values{90, 90, 90, 90}, Values{300, 300}));
  EXPECT_FALSE(P::aspect_ratio(t(), Values{}));
  // The band reads every element: an empty list passes, any element out of band fails.
  EXPECT_TRUE(P::valid_trapezius_angles(t(), Values{}));
  EXPECT_TRUE(P::valid_trapezius_angles(t(), three));
  EXPECT_FALSE(P::valid_trapezius_angles(t(), Values{90, 90, 90, 90, 54}));
}
