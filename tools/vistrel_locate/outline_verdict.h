#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vistrel_locate {

// The verdict on a located outline: its confidence as the tool prints it, to 4 decimals,
// the threshold it was judged against, and whether it reaches that threshold, so that the
// verdict follows from the printed value. The JSON line, the output files and the debug
// pictures all take this one verdict.
struct OutlineVerdict {
  double confidence = 0.0;
  double min_confidence = 0.0;
  bool accepted = false;
};

// Judges an outline whose corners (BL, TL, TR, BR) are in pixels of `photo` against
// `min_confidence` (--min-confidence). Throws what vistrel::outline_confidence throws.
OutlineVerdict judge_outline(const cv::Mat& photo, const std::vector<cv::Point2f>& corners,
                             double min_confidence);

// A confidence or threshold as the JSON prints it: at most 4 decimals, no trailing zeros
// ("0.52", "0.6388", "1").
std::string confidence_text(double value);

}  // namespace vistrel_locate
