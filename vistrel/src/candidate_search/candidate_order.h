#pragma once

#include <vector>

#include "vistrel/transformation.h"

namespace vistrel {

// The score rows of the candidates, in candidate order: the table that gets ranked.
std::vector<std::vector<float>> score_table(
    const std::vector<Transformation::ScoredCandidate>& candidates);

// Candidate indices ordered by their totals, highest first when `highest_first`, lowest
// first otherwise. A NaN total (only reachable with non-finite weights) goes last, so the
// sort always sees a strict weak ordering; equal totals keep std::sort's unspecified order.
std::vector<int> order_by_total(const std::vector<float>& totals, bool highest_first);

}  // namespace vistrel
