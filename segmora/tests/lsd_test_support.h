#pragma once

// Helpers shared by the detector core tests.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace lsd_testing
