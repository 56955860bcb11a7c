#pragma once

// Columns of the candidates' score rows (ScoredCandidate's second element). Column 0 of
// both is the candidate's running number, which takes no part in the totals.

namespace vistrel {

// A pair of lines: the four criteria of line_pair_scoring_function, in its tuple order.
namespace pair_column {
enum : int {
  kRunningNumber = 0,
  kOrientationDifference = 1,
  kLengthDifference = 2,
  kMeanLength = 3,
  kDistanceDifference = 4,
  kCount = 5,
};
}  // namespace pair_column

// A quadrilateral: quad_line_scoring_function's elements 0 to 5, the places of its two
// pairs, then element 6.
namespace quad_column {
enum : int {
  kRunningNumber = 0,
  kOrientationDifference = 1,
  kLengthDifference = 2,
  kHeightPenalty = 3,
  kWidthPenalty = 4,
  kAreaPenalty = 5,
  kDistanceToCentre = 6,
  kPairPlaces = 7,
  kAreaDeficit = 8,
  kCount = 9,
};
}  // namespace quad_column

}  // namespace vistrel
