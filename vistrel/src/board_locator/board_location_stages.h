#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/transformation.h"

// The stages of get_transformation_from_photo, each a function from the product of the
// stage before to its own. board_location_pipeline.cc runs them in order; what they make
// in between is what a StageObserver is shown.

namespace vistrel {

using Lines = std::vector<cv::Vec4f>;

// The detected segments as the pair search takes them.
struct LineGroups {
  // Each ranked longest first (rank_lines_by_length).
  Lines above, below, right, left;
  // The segments dropped on the way, each list in detection order; filled only when asked
  // for, since the search itself never reads them.
  Lines short_lines;  // not longer than MIN_LINE_LENGTH
  Lines central;      // longer, but touching the central square
  // Longer and clear of the square, but with an end on or across the centre's row (the
  // horizontal ones, listed first) or column (the vertical ones).
  Lines straddling;
};

// Scored candidates and the order in which the choice ranked them.
struct RankedCandidates {
  std::vector<Transformation::ScoredCandidate> candidates;
  // Indices into `candidates`, best first; at most as many as the choice keeps.
  std::vector<int> order;
  // The lines of the candidates in `order`.
  std::vector<Lines> ranked_lines() const;
};

// The quadrilateral the search settled on.
struct BoardChoice {
  // Its index among the quadrilateral candidates; -1 when there was no candidate.
  int candidate = -1;
  // Whether it passed is_valid_quadrilateral; false for the best-ranked fallback.
  bool plausible = false;
  Lines sides;                       // left, top, right, bottom
  std::vector<cv::Point2f> corners;  // BL, TL, TR, BR: the sides extended and intersected
  bool found() const { return candidate >= 0; }
};

// The stage functions. A friend of Transformation: they call its private operations.
struct BoardLocationStages {
  // (cols / 2, rows / 2) of the photo, in float.
  static cv::Point2f centre_of(const cv::Mat& photo);
  // The contrast step and the retinex enhancement: the image whose grey the detector sees.
  static cv::Mat enhance(const Transformation& locator, const cv::Mat& photo);
  // The grey image the detector is given: the enhanced image with the RGB weights.
  static cv::Mat detector_grey(const cv::Mat& enhanced);
  // The detector's segments of detector_grey(enhanced), through create_detector_lines.
  static Lines detect(Transformation& locator, const cv::Mat& enhanced);
  // Length filter, central square, orientation, sides of the centre and length ranking;
  // the dropped lists only with `keep_dropped`.
  static LineGroups group(const Transformation& locator, const Lines& detected,
                          const cv::Size& size, bool keep_dropped);
  // Every pair of one of the first PAIR_SCAN_LIMIT lines of `first` with one of `second`,
  // scored, and the BEST_PAIR_COUNT best as choose_best_pair takes them.
  static RankedCandidates rank_pairs(const Transformation& locator, const Lines& first,
                                     const Lines& second, const std::string& orientation,
                                     const cv::Point2f& centre);
  // Every horizontal pair closed with every vertical pair, scored, and the BEST_QUAD_COUNT
  // best by choose_best_quad.
  static RankedCandidates rank_quadrilaterals(const Transformation& locator,
                                              const std::vector<Lines>& horizontal_pairs,
                                              const std::vector<Lines>& vertical_pairs,
                                              const cv::Point2f& centre);
  // The first plausible of the ranked quadrilaterals, else the best-ranked one, and its
  // corners.
  static BoardChoice choose(const Transformation& locator, const RankedCandidates& quadrilaterals);
  // The result: matrix, warped photo, outline and outlined copy (the two images only when
  // the locator's options ask for them); empty when nothing was chosen.
  static Transformation::StructOutput rectify(const Transformation& locator, const cv::Mat& photo,
                                              const BoardChoice& choice);
};

}  // namespace vistrel
