#include <gtest/gtest.h>

#include "error_message.h"

using namespace vistrel_locate;

TEST(ErrorMessage, DropsLibTorchBacktraces) {
  EXPECT_EQ(user_message("Error loading model: open file failed, file path: m/backbone.pt\n"
                         "Exception raised from RAIIFile at file_adapter.cc:21\nframe #0: ..."),
            "Error loading model: open file failed, file path: m/backbone.pt");
  EXPECT_EQ(user_message("Error: plain message"), "Error: plain message");
  EXPECT_EQ(user_message("Error: trailing space and newline \n"),
            "Error: trailing space and newline");
}
