#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"

namespace vistrel {

// How well the photo's own edges bear out a located outline.
struct OutlineEvidence {
  // Share of each side, in [0, 1], that runs along an image edge: the side is cut into
  // pieces, and a piece holds an edge when the photo's grey profile across it, at one offset
  // within a few pixels of the side, steps by a clear and consistent amount at every point
  // of the piece. A side of a colour photo is measured in the grey level or in the one
  // colour channel (B, G or R) that gives it the most support; the other measures of the
  // side use the same. Sides in the order left (BL-TL), top (TL-TR), right (TR-BR), bottom
  // (BR-BL).
  std::array<float, 4> side_support{};
  // The same share on the side's line just past its two corners (3 to 20 % of its length
  // beyond each, the two ends averaged), counting only steps of at least half the side's
  // median step: a board's edges end at its corners, while an outline that follows edges of
  // other things usually finds them running on.
  std::array<float, 4> overshoot{};
  // The part of overshoot that continues the side's own edge: steps of the sign that
  // prevails along the side, within a step across of its median offset.
  std::array<float, 4> same_edge_overshoot{};
  // side_support less weighted overshoot (same_edge_overshoot weighs more than the rest),
  // at least 0.
  std::array<float, 4> side_score{};
  // Share, in [0, 1], of the side's edge pieces whose step lies within a step across of their
  // median offset: one straight edge along the side, not edges crossing it; 0 without edges.
  std::array<float, 4> alignment{};
  // |mean sign| of the side's edge steps (+1 for a step up across the side, -1 for one
  // down), in [0, 1]: one edge of one contrast along the side; 0 without edges.
  std::array<float, 4> sign_agreement{};
  // In [0, 1]: a logistic combination of the mean side_score and of the alignment and sign
  // agreement of the sides (each side counted by its support), with weights fitted on
  // rendered photos with and without a board; higher is likelier a board. 0 for an outline
  // that is not a convex quadrilateral or has a side shorter than 8 pixels.
  float confidence = 0.0f;
};

// Measures the evidence for the outline with corners BL, TL, TR, BR (the first four points
// of Transformation::StructOutput::contour, or its float corners) in the 8-bit photo (1 or
// 3 channels, BGR) the outline was located in. Pixels, x right and y down, pixel centres at
// integer coordinates; sides may leave the photo (what lies outside supports nothing).
// Reads only pixels near the sides. Throws std::invalid_argument for an empty or non-8-bit
// photo, or a corner count other than 4 (5 with the last equal to the first is accepted).
VISTREL_EXPORT OutlineEvidence outline_evidence(const cv::Mat& photo,
                                                const std::vector<cv::Point2f>& corners);

// outline_evidence(photo, corners).confidence.
VISTREL_EXPORT float outline_confidence(const cv::Mat& photo,
                                        const std::vector<cv::Point2f>& corners);

// The contour's corners as floats: the first four points (BL, TL, TR, BR); empty for an
// empty contour.
VISTREL_EXPORT std::vector<cv::Point2f> contour_corners(const std::vector<cv::Point>& contour);

}  // namespace vistrel
