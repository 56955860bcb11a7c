/*
 * Checks the rounding carry in format_duration: 3599.4 stays 59:59, but 3599.5 rounds to 3600
 * seconds and gains an hours field, which may exceed two digits.
 */
#include <utility>

#include <gtest/gtest.h>

#include "progress_bar.h"

using namespace vistrel_locate;

TEST(ProgressBar, TimeLeftIsRoundedToTheSecond) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00"},       {0.49, "0:00"},        {59.4, "0:59"},          {59.5, "1:00"},
      {61.0, "1:01"},      {754.0, "12:34"},      {3599.4, "59:59"},       {3599.5, "1:00:00"},
      {3661.0, "1:01:01"}, {45296.0, "12:34:56"}, {360000.0, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}
