#pragma once

#include <opencv2/core.hpp>

// The parts of color_balance that the fused enhancement shares with it.

namespace vistrel {

constexpr int kBalanceLevels = 256;

// The 1 % and 99 % pixel counts of a plane of cols x rows pixels.
void balance_thresholds(int cols, int rows, float& low_threshold, float& high_threshold);

// The look-up table that stretches a plane with the 256-bin histogram `hist` between its
// thresholds, or an empty matrix when the low and the high point coincide (the plane is
// then kept unchanged).
cv::Mat balance_table(const float* hist, float low_threshold, float high_threshold);

}  // namespace vistrel
