#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quad_metrics.h"

// Why a board was missed: the first stage of the search whose products no longer hold the
// true outline, judged against the true corners.
namespace vistrel_tools {

using Lines = std::vector<cv::Vec4f>;

// The products of one search, in pixels of the photo it searched.
struct SearchProducts {
  Lines detected;                       // the detector's segments
  Lines central;                        // long ones dropped by the central square
  Lines straddling;                     // long ones dropped across the centre's row or column
  Lines above, below, right, left;      // the four groups
  std::vector<Lines> horizontal_pairs;  // kept pairs (above, below), best first
  std::vector<Lines> vertical_pairs;    // kept pairs (right, left), best first
  Lines chosen;                         // sides left, top, right, bottom; empty: none
};

enum class MissCause {
  kNoSegmentAlongASide,   // the detector found no long segment along a true side
  kSideDroppedByCentre,   // a side's segments were all dropped by the central square
  kSideAcrossTheCentre,   // ... or by the centre's row or column (they reach across it)
  kNoPairOnAnAxis,        // no kept pair on an axis is made of two true sides
  kWrongCandidateChosen,  // true pairs were kept on both axes, another candidate was chosen
  kCornersOff,            // the true sides were chosen, but their corners miss the outline
};

// The text printed for a cause.
std::string miss_cause_text(MissCause cause);

// True when segment s lies along the true side a-b: within 4 degrees of it, both ends within
// `tolerance` pixels of its line, and its middle within the side's extent.
bool lies_along(const cv::Vec4f& s, const cv::Point2f& a, const cv::Point2f& b, double tolerance);

// The cause of a miss for true corners TL, TR, BR, BL (pixels of the searched photo), with
// the tolerance of lies_along taken from the true outline's size.
MissCause classify_miss(const Quad& truth, const SearchProducts& products);

}  // namespace vistrel_tools
