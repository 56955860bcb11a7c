#include <algorithm>
#include <cmath>
#include <numeric>

#include "board_locator/angle_constants.h"
#include "candidate_search/candidate_order.h"
#include "candidate_search/score_columns.h"
#include "vistrel/transformation.h"

namespace {

using vistrel::kXAxisReference;

constexpr float kMinSide = 100.0f;
constexpr float kMinArea = 22500.0f;  // a 150 x 150 square
constexpr float kPenalty = 100.0f;
// The penalty columns hold only 0 and 100; their ranks are scaled so that a penalty outweighs
// a bad place in the graded columns.
constexpr int kPenaltyRankScale = 10;

// The angle between two lines from their signed angles to the x axis: 0 for parallel lines,
// at most 90. The signed angles are folded into [-90, 90] with both ends kept, so the two
// directions of a near-vertical line sit near +90 and -90; the raw difference of two parallel
// sides can therefore be near 180 and must be folded back.
float line_angle_difference(float a, float b) {
  const float d = std::fabs(a - b);
  return d > 90.0f ? 180.0f - d : d;
}

}  // namespace

std::tuple<float, float, float, float, float, float, float>
Transformation::quad_line_scoring_function(const std::vector<cv::Vec4f>& quad,
                                           const cv::Point2f& centre) const {
  float a[4], l[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = angle_between_2(quad[k], kXAxisReference);
    l[k] = length(quad[k]);
  }
  // The first ends of the left and the right side are the bottom-left and top-right corners.
  const float px = (quad[0][0] + quad[2][0]) * 0.5f;
  const float py = (quad[0][1] + quad[2][1]) * 0.5f;
  const float height = (l[0] + l[2]) * 0.5f;
  const float width = (l[1] + l[3]) * 0.5f;

  const float orientation_difference =
      line_angle_difference(a[1], a[3]) + line_angle_difference(a[0], a[2]);
  const float length_difference = std::fabs(l[0] - l[2]) + std::fabs(l[1] - l[3]);
  const float height_penalty = height < kMinSide ? kPenalty : 0.0f;
  const float width_penalty = width < kMinSide ? kPenalty : 0.0f;
  const float area_penalty = width * height < kMinArea ? kPenalty : 0.0f;
  // Single-precision differences, squared and summed in double.
  const double dy = static_cast<double>(py - centre.y);
  const double dx = static_cast<double>(px - centre.x);
  const float distance = static_cast<float>(std::sqrt(dy * dy + dx * dx));
  const float area_deficit = centre.x * centre.y - width * height;
  return {orientation_difference, length_difference, height_penalty, width_penalty,
          area_penalty,           distance,          area_deficit};
}

std::vector<int> Transformation::choose_best_quad(const std::vector<ScoredCandidate>& candidates,
                                                  int count,
                                                  const std::vector<float>& weights) const {
  using namespace vistrel::quad_column;
  const int n = static_cast<int>(candidates.size());
  if (n == 0 || count < 0) return {};
  const std::vector<std::vector<float>> table = vistrel::score_table(candidates);
  std::vector<std::vector<int>> r = rank_columns(table);
  for (std::vector<int>& row : r) {
    for (const int c : {kHeightPenalty, kWidthPenalty, kAreaPenalty}) row[c] *= kPenaltyRankScale;
  }

  // The pair places take w[7] and the area deficit w[6]: the weight vector lists QUADS_AREA
  // before QUADS_PAIR_RANKING. Products are added in this order, in float.
  std::vector<float> totals(candidates.size());
  for (int k = 0; k < n; ++k) {
    float t = static_cast<float>(r[k][kLengthDifference]) * weights[1];
    t += static_cast<float>(r[k][kOrientationDifference]) * weights[0];
    t += static_cast<float>(r[k][kHeightPenalty]) * weights[2];
    t += static_cast<float>(r[k][kWidthPenalty]) * weights[3];
    t += static_cast<float>(r[k][kAreaPenalty]) * weights[4];
    t += static_cast<float>(r[k][kDistanceToCentre]) * weights[5];
    t += static_cast<float>(r[k][kPairPlaces]) * weights[7];
    t += static_cast<float>(r[k][kAreaDeficit]) * weights[6];
    totals[k] = t;
  }

  std::vector<int> order = vistrel::order_by_total(totals, /*highest_first=*/false);
  if (static_cast<int>(order.size()) > count) order.resize(count);
  return order;
}
