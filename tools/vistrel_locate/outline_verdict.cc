/*
 * Scores an outline, compares the score with a threshold, and formats such values as short decimal
 * text.
 */
#include "outline_verdict.h"

#include <cmath>
#include <cstdio>

#include <vistrel/outline_confidence.h>

namespace vistrel_locate {

OutlineVerdict judge_outline(const cv::Mat& photo, const std::vector<cv::Point2f>& corners,
                             double min_confidence) {
  OutlineVerdict verdict;
  // Rounded before the comparison: 0.51996 becomes 0.52 and passes a threshold of 0.52. The
  // threshold itself is not rounded.
  verdict.confidence = std::round(vistrel::outline_confidence(photo, corners) * 1e4) / 1e4;
  verdict.min_confidence = min_confidence;
  verdict.accepted = verdict.confidence >= min_confidence;
  return verdict;
}

std::string confidence_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string result(text);
  // "0.5200" becomes "0.52", and "1.0000" becomes "1." and then "1". Text without a point is left
  // whole, so its own zeros survive.
  if (result.find('.') != std::string::npos) {
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
  }
  return result;
}

}  // namespace vistrel_locate
