#pragma once

#include <utility>

#include "board_locator/board_location_pipeline.h"
#include "vistrel/transformation.h"

// Test-only access to the private operations and members of Transformation.
struct TransformationTestPeer {
#define VISTREL_PEER_FORWARD(name)                      \
  template <typename... Args>                           \
  static auto name(Transformation& t, Args&&... args) { \
    return t.name(std::forward<Args>(args)...);         \
  }
  VISTREL_PEER_FORWARD(create_detector_lines)
  VISTREL_PEER_FORWARD(length)
  VISTREL_PEER_FORWARD(angle_between)
  VISTREL_PEER_FORWARD(angle_between_2)
  VISTREL_PEER_FORWARD(create_src_and_dst)
  VISTREL_PEER_FORWARD(unwarp)
  VISTREL_PEER_FORWARD(unwarp_and_crop)
  VISTREL_PEER_FORWARD(unwarp_points)
  VISTREL_PEER_FORWARD(scale_contour)
  VISTREL_PEER_FORWARD(increase_contrast)
  VISTREL_PEER_FORWARD(filter_lines_by_rectangle)
  VISTREL_PEER_FORWARD(check_lines_empty_and_orientation)
  VISTREL_PEER_FORWARD(sort_lines_into_quarts)
  VISTREL_PEER_FORWARD(rank_lines_by_length)
  VISTREL_PEER_FORWARD(line_pair_scoring_function)
  VISTREL_PEER_FORWARD(choose_best_pair)
  VISTREL_PEER_FORWARD(rank_columns)
  VISTREL_PEER_FORWARD(quad_line_scoring_function)
  VISTREL_PEER_FORWARD(choose_best_quad)
  VISTREL_PEER_FORWARD(is_valid_quadrilateral)
  VISTREL_PEER_FORWARD(is_trapezius)
  VISTREL_PEER_FORWARD(valid_trapezius_angles)
  VISTREL_PEER_FORWARD(is_opposite_angles_consistent)
  VISTREL_PEER_FORWARD(is_opposite_lengths_consistent)
  VISTREL_PEER_FORWARD(aspect_ratio)
  VISTREL_PEER_FORWARD(found_lines_to_extended_quad)
#undef VISTREL_PEER_FORWARD

  // Everything after detection, from segments the test chooses (pixels of `photo`).
  static Transformation::StructOutput locate_board(const Transformation& t, const cv::Mat& photo,
                                                   const std::vector<cv::Vec4f>& detected) {
    return vistrel::locate_board_in_segments(t, photo, detected, nullptr);
  }

  static const std::vector<float>& pair_weights(const Transformation& t) { return t.pair_weights; }
  static const std::vector<float>& quad_weights(const Transformation& t) { return t.quad_weights; }
  static const LineDetector* detector(const Transformation& t) { return t.line_detector.get(); }
  static long detector_use_count(const Transformation& t) { return t.line_detector.use_count(); }

  static float PAIRS_ORIENT_DIFF() { return Transformation::PAIRS_ORIENT_DIFF; }
  static float PAIRS_LENGTH_DIFF() { return Transformation::PAIRS_LENGTH_DIFF; }
  static float PAIRS_MEAN_LENGTH() { return Transformation::PAIRS_MEAN_LENGTH; }
  static float PAIRS_DISTANCE_DIFF() { return Transformation::PAIRS_DISTANCE_DIFF; }
  static float QUADS_ORIENT_DIFF() { return Transformation::QUADS_ORIENT_DIFF; }
  static float QUADS_LENGTH_DIFF() { return Transformation::QUADS_LENGTH_DIFF; }
  static float QUADS_HEIGHT_SCORE() { return Transformation::QUADS_HEIGHT_SCORE; }
  static float QUADS_WIDTH_SCORE() { return Transformation::QUADS_WIDTH_SCORE; }
  static float QUADS_AREA_SCORE() { return Transformation::QUADS_AREA_SCORE; }
  static float QUADS_DISTANCE_TO_CENTER() { return Transformation::QUADS_DISTANCE_TO_CENTER; }
  static float QUADS_AREA() { return Transformation::QUADS_AREA; }
  static float QUADS_PAIR_RANKING() { return Transformation::QUADS_PAIR_RANKING; }
};
