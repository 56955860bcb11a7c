#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "board_locator/angle_constants.h"
#include "candidate_search/candidate_order.h"
#include "candidate_search/line_pair_scoring.h"
#include "candidate_search/score_columns.h"
#include "vistrel/line_geometry.h"
#include "vistrel/transformation.h"

namespace {

using vistrel::kXAxisReference;

// Ascending by value, NaN after every number, ties (NaN against NaN included) by row index.
// Plain `<` on a column holding NaN is no strict weak order, which std::sort requires.
bool value_then_row(const std::pair<float, int>& a, const std::pair<float, int>& b) {
  const bool a_nan = std::isnan(a.first);
  const bool b_nan = std::isnan(b.first);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

}  // namespace

std::tuple<float, float, float, float> Transformation::line_pair_scoring_function(
    const cv::Vec4f& first, const cv::Vec4f& second, const std::string& orientation,
    const cv::Point2f& centre) const {
  // Both angles are folded into 0..90, so lines tilted the same amount in opposite directions
  // (the two sides of a board seen in perspective) count as parallel.
  const float angle_first = angle_between(first, kXAxisReference);
  const float angle_second = angle_between(second, kXAxisReference);
  const float length_first = line_length(first);
  const float length_second = line_length(second);
  float distance_first, distance_second;
  if (orientation == "horizontal") {
    distance_first = std::fabs(centre.y - (first[1] + first[3]) * 0.5f);
    distance_second = std::fabs(centre.y - (second[1] + second[3]) * 0.5f);
  } else {
    distance_first = std::fabs(centre.x - (first[0] + first[2]) * 0.5f);
    distance_second = std::fabs(centre.x - (second[0] + second[2]) * 0.5f);
  }
  return {std::fabs(angle_first - angle_second), std::fabs(length_first - length_second),
          (length_first + length_second) * 0.5f, std::fabs(distance_first - distance_second)};
}

std::vector<std::vector<int>> Transformation::rank_columns(
    const std::vector<std::vector<float>>& table) const {
  const size_t n = table.size();
  if (n == 0) return {};
  const size_t m = table[0].size();
  std::vector<std::vector<int>> ranks(n, std::vector<int>(m, 0));
  if (m == 0) return ranks;
  for (size_t k = 0; k < n; ++k) ranks[k][0] = static_cast<int>(table[k][0]);
  std::vector<std::pair<float, int>> column(n);
  for (size_t c = 1; c < m; ++c) {
    for (size_t k = 0; k < n; ++k) column[k] = {table[k][c], static_cast<int>(k)};
    std::sort(column.begin(), column.end(), value_then_row);
    // Competition ranks: a run of equal values shares the position of its first entry. NaN
    // equals nothing, so each NaN keeps its own position, behind every number.
    int rank = 0;
    for (size_t p = 0; p < n; ++p) {
      if (p > 0 && column[p].first != column[p - 1].first) rank = static_cast<int>(p);
      ranks[column[p].second][c] = rank;
    }
  }
  return ranks;
}

namespace vistrel {

std::vector<int> best_pair_order(const std::vector<std::vector<int>>& r, int count,
                                 const std::vector<float>& weights) {
  using namespace pair_column;
  const int n = static_cast<int>(r.size());
  if (n == 0 || count <= 0) return {};
  // Small differences earn n minus a low rank, a long pair earns its high rank. Each factor
  // is made a float before its product, and the products are added in this order.
  std::vector<float> totals(r.size());
  for (int k = 0; k < n; ++k) {
    float t = static_cast<float>(n - r[k][kLengthDifference]) * weights[1];
    t += static_cast<float>(n - r[k][kOrientationDifference]) * weights[0];
    t += static_cast<float>(r[k][kMeanLength]) * weights[2];
    t += static_cast<float>(n - r[k][kDistanceDifference]) * weights[3];
    totals[k] = t;
  }
  std::vector<int> order = order_by_total(totals, /*highest_first=*/true);
  if (static_cast<int>(order.size()) > count) order.resize(count);
  return order;
}

}  // namespace vistrel

std::vector<std::vector<cv::Vec4f>> Transformation::choose_best_pair(
    const std::vector<ScoredCandidate>& candidates, int count,
    const std::vector<float>& weights) const {
  if (candidates.empty() || count <= 0) return {};
  const std::vector<int> order =
      vistrel::best_pair_order(rank_columns(vistrel::score_table(candidates)), count, weights);
  std::vector<std::vector<cv::Vec4f>> best;
  best.reserve(order.size());
  for (const int index : order) best.push_back(std::get<0>(candidates[index]));
  return best;
}
