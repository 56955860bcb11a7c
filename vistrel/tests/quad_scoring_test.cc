#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_locator/angle_constants.h"
#include "candidate_search_fixture.h"

namespace {

using Lines = std::vector<cv::Vec4f>;
using Table = std::vector<std::vector<float>>;
using Ranks = std::vector<std::vector<int>>;
using Candidates = std::vector<Transformation::ScoredCandidate>;

constexpr float kDegToRad = static_cast<float>(vistrel::kPi) / 180.0f;

class QuadLineScoring : public CandidateSearch {};
class ChooseBestQuad : public CandidateSearch {};

Lines rotated(const Lines& quad, cv::Point2f centre, float degrees) {
  const float c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
  auto turn = [&](float x, float y) {
    const float dx = x - centre.x, dy = y - centre.y;
    return cv::Point2f(centre.x + c * dx - s * dy, centre.y + s * dx + c * dy);
  };
  Lines out;
  for (const cv::Vec4f& side : quad) {
    const cv::Point2f a = turn(side[0], side[1]), b = turn(side[2], side[3]);
    out.push_back({a.x, a.y, b.x, b.y});
  }
  return out;
}

Transformation::ScoredCandidate quad_candidate(float number, std::vector<float> criteria) {
  criteria.insert(criteria.begin(), number);
  return {Lines(4, cv::Vec4f(number, 0, 0, 0)), criteria};
}

}  // namespace

TEST_F(QuadLineScoring, AxisParallelRectangle) {
  // Left side runs up (+90), right side down (-90): opposite sides are the same line
  // direction and their difference folds to 0, not 180.
  const cv::Point2f centre(400, 300);
  const auto [orient, length_diff, height_pen, width_pen, area_pen, distance, deficit] =
      P::quad_line_scoring_function(t(), centred_rectangle(centre, 300, 200), centre);
  EXPECT_EQ(orient, 0.0f);
  EXPECT_EQ(length_diff, 0.0f);
  EXPECT_EQ(height_pen, 0.0f);
  EXPECT_EQ(width_pen, 0.0f);
  EXPECT_EQ(area_pen, 0.0f);
  EXPECT_EQ(distance, 0.0f);
  EXPECT_EQ(deficit, 400.0f * 300.0f - 60000.0f);
}

TEST_F(QuadLineScoring, OrientationDifferenceIsTheAngleBetweenOppositeSides) {
  const cv::Point2f centre(400, 300);
  const Lines rectangle = centred_rectangle(centre, 300, 200);
  for (float degrees : {0.5f, 2.0f, -3.0f, 30.0f}) {
    EXPECT_NEAR(std::get<0>(P::quad_line_scoring_function(t(), rotated(rectangle, centre, degrees),
                                                          centre)),
                0.0f, 1e-3f)
        << degrees;
  }
  // Photographed from below: the sides lean 1 degree inwards each, 2 degrees between them;
  // top and bottom stay level.
  const float lean = 300.0f * std::tan(1.0f * kDegToRad);
  const Lines keystoned =
      quad_from_corners({100, 400}, {100 + lean, 100}, {500 - lean, 100}, {500, 400});
  EXPECT_NEAR(std::get<0>(P::quad_line_scoring_function(t(), keystoned, centre)), 2.0f, 1e-3f);
  // A top side tilted 5 degrees against a level bottom adds its tilt.
  const float rise = 400.0f * std::tan(5.0f * kDegToRad);
  const Lines tilted_top = quad_from_corners({100, 400}, {100, 100 + rise}, {500, 100}, {500, 400});
  EXPECT_NEAR(std::get<0>(P::quad_line_scoring_function(t(), tilted_top, centre)), 5.0f, 1e-3f);
  // Sides at +50 and -50 degrees to the x axis are 100 degrees apart as signed angles, which
  // is 80 degrees between the lines; the level sides add nothing.
  const float c50 = 200.0f * std::cos(50.0f * kDegToRad),
              s50 = 200.0f * std::sin(50.0f * kDegToRad);
  const Lines crossed = {cv::Vec4f(100, 400, 100 + c50, 400 - s50), cv::Vec4f(100, 100, 500, 100),
                         cv::Vec4f(500, 400, 500 - c50, 400 - s50), cv::Vec4f(500, 400, 100, 400)};
  EXPECT_NEAR(std::get<0>(P::quad_line_scoring_function(t(), crossed, centre)), 80.0f, 1e-3f);
}

TEST_F(QuadLineScoring, OtherCriteria) {
  // Distance from the midpoint of the first ends of sides 0 and 2 (bottom-left, top-right).
  const cv::Point2f centre(400, 300);
  const Lines shifted = centred_rectangle(centre + cv::Point2f(30, 40), 300, 200);
  EXPECT_FLOAT_EQ(std::get<5>(P::quad_line_scoring_function(t(), shifted, centre)), 50.0f);
  // Left 200 and top 300 against a right side of (40, 260) and a bottom of (-340, -60).
  const Lines uneven = quad_from_corners({100, 400}, {100, 200}, {400, 200}, {440, 460});
  const auto scores = P::quad_line_scoring_function(t(), uneven, centre);
  const float right = std::sqrt(40.0f * 40.0f + 260.0f * 260.0f);
  const float bottom = std::sqrt(340.0f * 340.0f + 60.0f * 60.0f);
  EXPECT_FLOAT_EQ(std::get<1>(scores), std::fabs(200.0f - right) + std::fabs(300.0f - bottom));
  const float mean_height = (200.0f + right) * 0.5f, mean_width = (300.0f + bottom) * 0.5f;
  EXPECT_FLOAT_EQ(std::get<6>(scores), 400.0f * 300.0f - mean_width * mean_height);
  // Its midpoint of bottom-left and top-right is (250, 300): 150 from the centre.
  EXPECT_FLOAT_EQ(std::get<5>(scores), 150.0f);
}

namespace {

struct PenaltyCase {
  const char* name;
  float width, height;
  float height_penalty, width_penalty, area_penalty;
};

class QuadPenalties : public CandidateSearch, public ::testing::WithParamInterface<PenaltyCase> {};

const PenaltyCase kPenaltyCases[] = {
    {"Narrow90x300", 90, 300, 0, 100, 0},  // 27000 >= 22500
    {"Small120x120", 120, 120, 0, 0, 100},     {"Low300x99", 300, 99, 100, 0, 0},
    {"Tiny50x40", 50, 40, 100, 100, 100},      {"ExactlyHundredWide", 100, 300, 0, 0, 0},
    {"ExactlyHundredHigh", 300, 100, 0, 0, 0}, {"AreaExactly22500", 100, 225, 0, 0, 0},
    {"AreaJustBelow", 100, 224, 0, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuadPenalties, ::testing::ValuesIn(kPenaltyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(QuadPenalties, ThresholdsOnMeanSides) {
  const PenaltyCase& c = GetParam();
  const cv::Point2f centre(500, 500);
  const auto scores =
      P::quad_line_scoring_function(t(), centred_rectangle(centre, c.width, c.height), centre);
  EXPECT_EQ(std::get<2>(scores), c.height_penalty);
  EXPECT_EQ(std::get<3>(scores), c.width_penalty);
  EXPECT_EQ(std::get<4>(scores), c.area_penalty);
}

TEST_F(ChooseBestQuad, WorkedExample) {
  const Candidates candidates = {quad_candidate(0, {2, 20, 0, 0, 0, 50, 0, -1000}),
                                 quad_candidate(1, {1, 30, 0, 100, 100, 10, 1, -500})};
  Ranks r = P::rank_columns(t(), Table{std::get<1>(candidates[0]), std::get<1>(candidates[1])});
  for (auto& row : r) {
    for (int c = 3; c <= 5; ++c) row[c] *= 10;
  }
  EXPECT_EQ(r, (Ranks{{0, 1, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 1, 0, 10, 10, 0, 1, 1}}));
  // The totals as the choice forms them; pair places (column 7) take w[7], the area deficit
  // (column 8) w[6].
  const std::vector<float>& w = P::quad_weights(t());
  auto total = [&](const std::vector<int>& k) {
    return float(k[2]) * w[1] + float(k[1]) * w[0] + float(k[3]) * w[2] + float(k[4]) * w[3] +
           float(k[5]) * w[4] + float(k[6]) * w[5] + float(k[7]) * w[7] + float(k[8]) * w[6];
  };
  EXPECT_NEAR(total(r[0]), 14.1f, 0.01f);
  EXPECT_NEAR(total(r[1]), 71.9f, 0.05f);
  EXPECT_EQ(P::choose_best_quad(t(), candidates, 10, w), (std::vector<int>{0, 1}));
}

TEST_F(ChooseBestQuad, WeightsMeetTheirColumns) {
  // Weight j multiplies column kColumn[j]; candidate j is worse than the rest in that column
  // only. With only weight j set, candidate j comes last.
  const int kColumn[8] = {1, 2, 3, 4, 5, 6, 8, 7};
  Candidates candidates;
  for (int j = 0; j < 8; ++j) {
    std::vector<float> criteria(8, 0.0f);
    criteria[kColumn[j] - 1] = 100.0f;
    candidates.push_back(quad_candidate(float(j), criteria));
  }
  for (int j = 0; j < 8; ++j) {
    std::vector<float> w(8, 0.0f);
    w[j] = 1.0f;
    const std::vector<int> order = P::choose_best_quad(t(), candidates, 8, w);
    ASSERT_EQ(order.size(), 8u);
    EXPECT_EQ(order.back(), j) << "weight " << j;
  }
  // Column 0 takes no part: a huge running number changes nothing.
  Candidates numbered = {quad_candidate(1e6f, {1, 0, 0, 0, 0, 0, 0, 0}),
                         quad_candidate(0, {2, 0, 0, 0, 0, 0, 0, 0})};
  EXPECT_EQ(P::choose_best_quad(t(), numbered, 2, P::quad_weights(t())), (std::vector<int>{0, 1}));
}

TEST_F(ChooseBestQuad, PenaltyRanksScaledByTen) {
  // Without the scaling a penalty would weigh w[4] per place; with it, ten times that. Q0
  // carries the area penalty (rank 1 -> 10 x 4.39 = 43.9) against Q1's worse places in the
  // distance and length columns (each 1 rank: 5.46 + 1.27 + 8.64 = 15.4): Q1 must win.
  const Candidates candidates = {quad_candidate(0, {1, 1, 0, 0, 100, 1, 0, 0}),
                                 quad_candidate(1, {2, 2, 0, 0, 0, 2, 0, 0})};
  EXPECT_EQ(P::choose_best_quad(t(), candidates, 2, P::quad_weights(t())),
            (std::vector<int>{1, 0}));
}

TEST_F(ChooseBestQuad, EveryPenaltyColumnIsScaledByTen) {
  // Q0 carries one penalty (rank 3 of 4); Q1 ... Q3 are worse in other columns whose weights
  // add up to more than three times the penalty's weight and less than thirty times: scaled,
  // the penalty puts Q0 last; unscaled it would put Q0 first.
  // Criteria: orientation, length, height, width, area penalty, distance, places, area.
  const struct {
    const char* penalty;
    int column;
    std::vector<int> competing;
  } cases[] = {{"height", 2, {1}}, {"width", 3, {5}}, {"area", 4, {0, 5}}};
  for (const auto& c : cases) {
    std::vector<float> penalised(8, 0.0f), worse(8, 0.0f);
    penalised[c.column] = 100.0f;
    for (int column : c.competing) worse[column] = 1.0f;
    const Candidates candidates = {quad_candidate(0, penalised), quad_candidate(1, worse),
                                   quad_candidate(2, worse), quad_candidate(3, worse)};
    const std::vector<int> order = P::choose_best_quad(t(), candidates, 4, P::quad_weights(t()));
    ASSERT_EQ(order.size(), 4u) << c.penalty;
    EXPECT_EQ(order.back(), 0) << c.penalty;
  }
}

TEST_F(ChooseBestQuad, CountsAndPositions) {
  const std::vector<float>& w = P::quad_weights(t());
  Candidates many;
  for (int k = 0; k < 64; ++k) {
    many.push_back(quad_candidate(float(100 + k), {float(k % 9), float(k % 5), 0, 0, 0,
                                                   float(k % 7), float(k % 8), float(-k)}));
  }
  const std::vector<int> ten = P::choose_best_quad(t(), many, 10, w);
  ASSERT_EQ(ten.size(), 10u);
  for (int index : ten) {
    EXPECT_GE(index, 0);  // positions, not the running numbers 100...
    EXPECT_LT(index, 64);
  }
  const Candidates three(many.begin(), many.begin() + 3);
  EXPECT_EQ(P::choose_best_quad(t(), three, 10, w).size(), 3u);
  EXPECT_EQ(P::choose_best_quad(t(), three, 1, w).size(), 1u);
  EXPECT_TRUE(P::choose_best_quad(t(), three, 0, w).empty());
  EXPECT_TRUE(P::choose_best_quad(t(), three, -1, w).empty());
  EXPECT_TRUE(P::choose_best_quad(t(), Candidates{}, 10, w).empty());
}

TEST_F(ChooseBestQuad, DegenerateQuadrilateralRanksLast) {
  // All four lines level: every corner stays at (0, 0), every side has zero length and a NaN
  // orientation difference. It must rank without upsetting the sort and come after the rest.
  const cv::Point2f centre(400, 300);
  const Lines degenerate = P::found_lines_to_extended_quad(
      t(), Lines{{0, 100, 10, 100}, {0, 500, 10, 500}, {0, 200, 10, 200}, {0, 300, 10, 300}});
  const auto bad = P::quad_line_scoring_function(t(), degenerate, centre);
  ASSERT_TRUE(std::isnan(std::get<0>(bad)));
  Candidates candidates;
  auto add = [&](const Lines& quad, float places) {
    const auto s = P::quad_line_scoring_function(t(), quad, centre);
    candidates.push_back(
        {quad,
         {float(candidates.size()), std::get<0>(s), std::get<1>(s), std::get<2>(s), std::get<3>(s),
          std::get<4>(s), std::get<5>(s), places, std::get<6>(s)}});
  };
  for (int k = 0; k < 20; ++k) {
    add(k % 4 == 0 ? degenerate : rotated(centred_rectangle(centre, 300, 200), centre, 0.3f * k),
        0);
  }
  const std::vector<int> order = P::choose_best_quad(t(), candidates, 20, P::quad_weights(t()));
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 15; ++i) EXPECT_NE(order[i] % 4, 0) << "place " << i;
}
