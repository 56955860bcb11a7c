/*
 * Turns scored candidates into a ranking: score_table copies out the score rows, and
 * order_by_total sorts indices instead of candidates, so each returned index still addresses its
 * candidate in the caller's list.
 */
#include "candidate_search/candidate_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace vistrel {

std::vector<std::vector<float>> score_table(
    const std::vector<Transformation::ScoredCandidate>& candidates) {
  std::vector<std::vector<float>> table;
  table.reserve(candidates.size());
  for (const Transformation::ScoredCandidate& c : candidates) table.push_back(std::get<1>(c));
  return table;
}

std::vector<int> order_by_total(const std::vector<float>& totals, bool highest_first) {
  std::vector<int> order(totals.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&totals, highest_first](int a, int b) {
    const bool a_nan = std::isnan(totals[a]);
    const bool b_nan = std::isnan(totals[b]);
    // A number precedes NaN in both directions; two NaNs compare false either way and count as
    // equal.
    if (a_nan || b_nan) return !a_nan && b_nan;
    return highest_first ? totals[a] > totals[b] : totals[a] < totals[b];
  });
  return order;
}

}  // namespace vistrel
