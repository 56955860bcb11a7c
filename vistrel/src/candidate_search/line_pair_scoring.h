#pragma once

#include <vector>

// The order in which choose_best_pair takes its candidates, for callers that keep the
// candidates and want to know which were chosen.

namespace vistrel {

// Candidate indices by their weighted rank totals, best first, at most `count` (none for a
// count of 0 or less): `ranks` is rank_columns of the candidates' pair score rows and
// `weights` the four pair weights. choose_best_pair returns the lines of these candidates.
std::vector<int> best_pair_order(const std::vector<std::vector<int>>& ranks, int count,
                                 const std::vector<float>& weights);

}  // namespace vistrel
