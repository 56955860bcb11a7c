#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

// A rendered photo of a board-like object with a known outline: the sample tool's photo and
// the scenes the tests and benchmarks locate boards in.
namespace testing_support {

enum class SceneBackground {
  kPlain,     // a smooth colour gradient
  kTextured,  // blotches, speckle and a few faint straight strokes
};

enum class BoardContent {
  kEmpty,   // a dark face only
  kDigits,  // rows of bright seven-segment-like digits
};

struct SceneOptions {
  cv::Size photo_size{640, 480};
  // Board face in its own plane, pixels (before perspective).
  cv::Size board_size{360, 160};
  // Offset of the board's centre from the photo's centre, pixels.
  cv::Point2f centre_offset{0.0f, 0.0f};
  // In-plane rotation, degrees, positive turning x toward y (clockwise on screen).
  float rotation_deg = 0.0f;
  // Keystone: the projective terms of the board-to-photo homography, as the relative change
  // of scale from the board's centre to its right edge (x) and to its bottom edge (y).
  // 0.2 makes the right side about 1.2 / 0.8 = 1.5 times as tall as the left.
  float perspective_x = 0.0f;
  float perspective_y = 0.0f;
  SceneBackground background = SceneBackground::kTextured;
  BoardContent content = BoardContent::kDigits;
  std::uint32_t seed = 1;
};

struct RenderedScene {
  // 8-bit, 3-channel BGR photo of photo_size.
  cv::Mat photo;
  // True outer corners of the board in photo pixels (pixel centres at integer coordinates,
  // y down), in the order TL, TR, BR, BL.
  std::array<cv::Point2f, 4> corners;
  // 3x3 CV_64F homography from board-plane coordinates (origin at the board's top-left
  // corner, pixels) to photo pixels.
  cv::Mat board_to_photo;
};

// Renders a dark board with bright content on a background under the homography that
// `options` describe. Deterministic for given options. Throws cv::Exception for empty sizes.
RenderedScene render_board_scene(const SceneOptions& options);

}  // namespace testing_support
