#pragma once

// Helpers shared by the detector core tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "rendered_scene.h"

namespace lsd_testing {

// POSIX extended regular expression that matches `text` literally.
inline std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The expected stderr line of a fatal error of the core.
inline std::string lsd_error(const std::string& message) {
  return literal("LSD Error: " + message + "\n");
}

// LibTorch, linked into every test binary, may have started threads: fork-and-exec only.
inline void use_threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// A rendered board scene of `size` in grey levels, CV_64FC1: the board a half wide and a third
// high, turned 5 degrees, in slight perspective.
inline cv::Mat grey_scene(const cv::Size& size, testing_support::SceneBackground background,
                          uint32_t seed) {
  testing_support::SceneOptions o;
  o.photo_size = size;
  o.board_size = cv::Size(size.width / 2, size.height / 3);
  o.rotation_deg = 5.0f;
  o.perspective_x = 0.1f;
  o.background = background;
  o.seed = seed;
  cv::Mat grey, d;
  cv::cvtColor(testing_support::render_board_scene(o).photo, grey, cv::COLOR_RGB2GRAY);
  grey.convertTo(d, CV_64F, 1.0, 0.0);
  return d;
}

}  // namespace lsd_testing
