#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "board_locator/angle_constants.h"
#include "candidate_search_fixture.h"

namespace {

using Lines = std::vector<cv::Vec4f>;
using Table = std::vector<std::vector<float>>;
using Ranks = std::vector<std::vector<int>>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

Transformation::ScoredCandidate pair_candidate(int number, const cv::Vec4f& a, float orient,
                                               float length_diff, float mean, float distance) {
  return {Lines{a, a}, {static_cast<float>(number), orient, length_diff, mean, distance}};
}

class LinePairScoring : public CandidateSearch {};
class RankColumns : public CandidateSearch {};
class ChooseBestPair : public CandidateSearch {};

}  // namespace

TEST_F(LinePairScoring, IdenticalSegments) {
  const cv::Vec4f s(10, 20, 40, 60);
  const auto [orient, length_diff, mean, distance] =
      P::line_pair_scoring_function(t(), s, s, std::string("horizontal"), cv::Point2f(50, 50));
  EXPECT_EQ(orient, 0.0f);
  EXPECT_EQ(length_diff, 0.0f);
  EXPECT_EQ(mean, 50.0f);
  EXPECT_EQ(distance, 0.0f);
}

TEST_F(LinePairScoring, OppositeTiltsFold) {
  // +10 and -10 degrees to the x axis: the unsigned angles agree.
  const float c = 100.0f * std::cos(10.0f * static_cast<float>(vistrel::kPi) / 180.0f);
  const float s = 100.0f * std::sin(10.0f * static_cast<float>(vistrel::kPi) / 180.0f);
  const auto [orient, length_diff, mean, distance] =
      P::line_pair_scoring_function(t(), cv::Vec4f(0, 0, c, s), cv::Vec4f(0, 50, c, 50 - s),
                                    std::string("horizontal"), cv::Point2f(0, 0));
  EXPECT_EQ(orient, 0.0f);
  EXPECT_EQ(length_diff, 0.0f);
  EXPECT_FLOAT_EQ(mean, 100.0f);
  // A tilted and a level segment differ by their tilt.
  const auto tilted =
      P::line_pair_scoring_function(t(), cv::Vec4f(0, 0, c, s), cv::Vec4f(0, 0, 100, 0),
                                    std::string("vertical"), cv::Point2f(0, 0));
  EXPECT_NEAR(std::get<0>(tilted), 10.0f, 1e-3f);
  EXPECT_FLOAT_EQ(std::get<1>(tilted), 0.0f);
}

TEST_F(LinePairScoring, DistancesAcrossThePairDirection) {
  // Midpoints 40 above and 40 below the centre row, at different columns.
  const cv::Point2f centre(200, 100);
  const cv::Vec4f upper(0, 60, 100, 60), lower(300, 140, 500, 140);
  EXPECT_EQ(std::get<3>(P::line_pair_scoring_function(t(), upper, lower, std::string("horizontal"),
                                                      centre)),
            0.0f);
  // Any other name measures columns: |200 - 50| against |200 - 400|.
  for (const char* name : {"vertical", "Horizontal", ""}) {
    EXPECT_EQ(
        std::get<3>(P::line_pair_scoring_function(t(), upper, lower, std::string(name), centre)),
        50.0f)
        << name;
  }
  // Length difference and mean with line lengths 100 and 200.
  const auto scores =
      P::line_pair_scoring_function(t(), upper, lower, std::string("horizontal"), centre);
  EXPECT_EQ(std::get<1>(scores), 100.0f);
  EXPECT_EQ(std::get<2>(scores), 150.0f);
}

TEST_F(RankColumns, CompetitionRanks) {
  // Column 0 is truncated; columns 1 and 2 are ranked ascending, ties sharing their lowest
  // position.
  const Table table = {{4.0f, 3, 5, 1}, {1.9f, 1, 5, 1}, {2.0f, 3, 5, 2}, {-0.5f, 2, 5, 1}};
  const Ranks expected = {{4, 2, 0, 0}, {1, 0, 0, 0}, {2, 2, 0, 3}, {0, 1, 0, 0}};
  EXPECT_EQ(P::rank_columns(t(), table), expected);
  EXPECT_TRUE(P::rank_columns(t(), Table{}).empty());
  EXPECT_EQ(P::rank_columns(t(), Table{{7.0f, 123.0f}}), (Ranks{{7, 0}}));
}

TEST_F(RankColumns, PutsNaNAfterEveryNumber) {
  // Sorted: 1 (row 3), 2 (rows 1, 4), NaN (rows 0, 2). NaN equals nothing, so each NaN keeps
  // its own position.
  const Table table = {{0, kNaN}, {1, 2}, {2, kNaN}, {3, 1}, {4, 2}};
  EXPECT_EQ(P::rank_columns(t(), table), (Ranks{{0, 3}, {1, 1}, {2, 4}, {3, 0}, {4, 1}}));

  // Long enough for std::sort's partitioning to run: every number ranks by the count of
  // numbers below it, every NaN ranks behind all numbers, each at a different position.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 20), nan_draw(0, 3);
  Table big;
  for (int k = 0; k < 300; ++k) {
    big.push_back({float(k), nan_draw(rng) == 0 ? kNaN : float(value(rng))});
  }
  const Ranks ranks = P::rank_columns(t(), big);
  int finite = 0;
  for (const auto& row : big) finite += std::isnan(row[1]) ? 0 : 1;
  std::vector<bool> nan_rank_seen(big.size(), false);
  for (size_t k = 0; k < big.size(); ++k) {
    if (std::isnan(big[k][1])) {
      ASSERT_GE(ranks[k][1], finite);
      ASSERT_LT(ranks[k][1], static_cast<int>(big.size()));
      ASSERT_FALSE(nan_rank_seen[ranks[k][1]]);
      nan_rank_seen[ranks[k][1]] = true;
    } else {
      int below = 0;
      for (const auto& row : big) below += (!std::isnan(row[1]) && row[1] < big[k][1]) ? 1 : 0;
      ASSERT_EQ(ranks[k][1], below);
    }
  }
  // The NaN rows take their positions in row order.
  int previous = -1;
  for (size_t k = 0; k < big.size(); ++k) {
    if (!std::isnan(big[k][1])) continue;
    EXPECT_GT(ranks[k][1], previous);
    previous = ranks[k][1];
  }
}

TEST_F(ChooseBestPair, WorkedExample) {
  // A = (1, 10, 100, 5) and B = (3, 5, 200, 5).
  const cv::Vec4f a(0, 0, 1, 1), b(0, 0, 2, 2);
  const std::vector<Transformation::ScoredCandidate> candidates = {
      pair_candidate(0, a, 1, 10, 100, 5), pair_candidate(1, b, 3, 5, 200, 5)};
  const Ranks r =
      P::rank_columns(t(), Table{std::get<1>(candidates[0]), std::get<1>(candidates[1])});
  EXPECT_EQ(r, (Ranks{{0, 0, 1, 0, 0}, {1, 1, 0, 1, 0}}));
  // The totals, as the choice forms them from the ranks with the tuned weights.
  const std::vector<float>& w = P::pair_weights(t());
  auto total = [&](const std::vector<int>& rk) {
    const int n = 2;
    return float(n - rk[2]) * w[1] + float(n - rk[1]) * w[0] + float(rk[3]) * w[2] +
           float(n - rk[4]) * w[3];
  };
  EXPECT_NEAR(total(r[0]), 7.23f, 0.01f);
  EXPECT_NEAR(total(r[1]), 16.2f, 0.05f);
  const auto best = P::choose_best_pair(t(), candidates, 8, w);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], (Lines{b, b}));
  EXPECT_EQ(best[1], (Lines{a, a}));
}

TEST_F(ChooseBestPair, WeightsMeetTheirColumns) {
  // Candidate j is worst in exactly the column that weight j multiplies (orientation,
  // length difference, mean length where smaller is worse, distance difference). With only
  // weight j set, candidate j comes last.
  const std::vector<Transformation::ScoredCandidate> candidates = {
      pair_candidate(0, {0, 0, 1, 0}, 9, 1, 50, 1),
      pair_candidate(1, {0, 0, 2, 0}, 1, 9, 50, 1),
      pair_candidate(2, {0, 0, 3, 0}, 1, 1, 10, 1),
      pair_candidate(3, {0, 0, 4, 0}, 1, 1, 50, 9),
  };
  for (int j = 0; j < 4; ++j) {
    std::vector<float> w(4, 0.0f);
    w[j] = 1.0f;
    const auto best = P::choose_best_pair(t(), candidates, 4, w);
    ASSERT_EQ(best.size(), 4u);
    EXPECT_EQ(best.back(), std::get<0>(candidates[j])) << "weight " << j;
  }
}

TEST_F(ChooseBestPair, Counts) {
  const std::vector<float>& w = P::pair_weights(t());
  std::vector<Transformation::ScoredCandidate> three;
  for (int k = 0; k < 3; ++k) three.push_back(pair_candidate(k, {0, 0, float(k), 0}, k, k, k, k));
  EXPECT_EQ(P::choose_best_pair(t(), three, 8, w).size(), 3u);
  EXPECT_EQ(P::choose_best_pair(t(), three, 2, w).size(), 2u);
  EXPECT_EQ(P::choose_best_pair(t(), three, 1, w).size(), 1u);
  EXPECT_TRUE(P::choose_best_pair(t(), three, 0, w).empty());
  EXPECT_TRUE(P::choose_best_pair(t(), three, -1, w).empty());
  EXPECT_TRUE(
      P::choose_best_pair(t(), std::vector<Transformation::ScoredCandidate>{}, 8, w).empty());
  // A single candidate has all ranks 0 and is returned.
  const auto one =
      P::choose_best_pair(t(), std::vector<Transformation::ScoredCandidate>{three[1]}, 8, w);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], std::get<0>(three[1]));
}

TEST_F(ChooseBestPair, RanksNotMagnitudes) {
  // The longest pair by far, with the worst differences, loses to the best-matched pair that
  // is only second longest: only places count (hand totals 33.4 against 34.6).
  const cv::Vec4f long_pair(0, 0, 1, 0), good(0, 0, 2, 0);
  const std::vector<Transformation::ScoredCandidate> candidates = {
      pair_candidate(0, long_pair, 30, 500, 10000, 80),
      pair_candidate(1, good, 1, 2, 120, 1),
      pair_candidate(2, {0, 0, 3, 0}, 2, 3, 110, 2),
      pair_candidate(3, {0, 0, 4, 0}, 3, 4, 100, 3),
  };
  const auto best = P::choose_best_pair(t(), candidates, 2, P::pair_weights(t()));
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], std::get<0>(candidates[1]));
  EXPECT_EQ(best[1], std::get<0>(candidates[0]));
}

TEST_F(ChooseBestPair, SurvivesNaNTotals) {
  // The sort must still see a strict weak order when totals are infinite or NaN, or it runs
  // off the list once it has more elements than its first insertion pass takes; every
  // candidate then comes back once. An infinite orientation weight makes every total
  // infinite (its factor n - rank is never 0). An infinite mean-length weight meets rank 0,
  // so 0 * inf makes the totals of the shortest pairs NaN among infinite ones. NaN weights
  // make every total NaN.
  std::vector<Transformation::ScoredCandidate> candidates;
  for (int k = 0; k < 100; ++k) {
    candidates.push_back(pair_candidate(k, {0, 0, float(k), 0}, float(k % 7), float(k % 5),
                                        float(k % 3), float(k % 11)));
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (const std::vector<float>& weights :
       {std::vector<float>{inf, 1, 1, 1}, std::vector<float>{1, 1, inf, 1},
        std::vector<float>(4, kNaN)}) {
    const auto best = P::choose_best_pair(t(), candidates, 100, weights);
    ASSERT_EQ(best.size(), 100u) << weights[0] << " " << weights[2];
    std::vector<float> ends;
    for (const Lines& pair : best) ends.push_back(pair[0][2]);
    std::sort(ends.begin(), ends.end());
    for (int k = 0; k < 100; ++k) EXPECT_EQ(ends[k], float(k)) << weights[0] << " " << weights[2];
  }
}
