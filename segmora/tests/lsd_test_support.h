#pragma once

// Helpers shared by the detector core tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lsd/lsd_primitives.h"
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

// A cols x rows image of `levels` distinct grey levels (steps of 7.5) drawn with `seed`; the
// caller frees it with free_image_double.
inline ImageDouble* random_image(uint32_t cols, uint32_t rows, uint64_t seed, double levels) {
  ImageDouble* image = new_image_double(cols, rows);
  cv::RNG rng(seed);
  // Few distinct values, so that bins hold long runs of ties in column order.
  for (size_t i = 0; i < static_cast<size_t>(cols) * rows; ++i) {
    image->data[i] = std::floor(rng.uniform(0.0, levels)) * 7.5;
  }
  return image;
}

}  // namespace lsd_testing
