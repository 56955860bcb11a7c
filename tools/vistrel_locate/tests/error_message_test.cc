/*
 * Pins the exact sentences a user reads when libtorch, OpenCV or the standard library fails.
 * user_message trims raw text, opencv_message rewords a cv::Exception, and exception_message has
 * to choose the right treatment from the exception it is given.
 */
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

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

TEST(ErrorMessage, OpenCvErrorsReadAsPlainSentences) {
  struct Case {
    int code;
    const char* err;
    const char* func;
    const char* message;
  };
  // An assertion's expression is dropped, while another error keeps its first line without the
  // colon. The function loses its namespaces, arguments and template part, and is left out with
  // its brackets when empty.
  const Case cases[] = {
      {cv::Error::StsAssert, "!_src.empty()", "cv::cvtColor",
       "OpenCV could not process the image (in cvtColor)"},
      {cv::Error::StsError,
       "Invalid number of channels in input image:\n>     'VScn::contains(scn)'\n> where\n"
       ">     'scn' is 1",
       "cv::impl::{anonymous}::CvtHelper<VScn, VDcn>::CvtHelper(cv::InputArray) [with VScn = "
       "cv::impl::{anonymous}::Set<3, 4>]",
       "OpenCV could not process the image: Invalid number of channels in input image (in "
       "CvtHelper)"},
      {cv::Error::StsNoMem, "Failed to allocate 960000000 bytes", "OutOfMemoryError",
       "not enough memory"},
      {cv::Error::StsBadArg, "", "", "OpenCV could not process the image"},
  };
  for (const Case& c : cases) {
    // The file and line are passed to show that they stay out of the message.
    const cv::Exception error(c.code, c.err, c.func, "/build/opencv/modules/x.cpp", 42);
    EXPECT_EQ(opencv_message(error), c.message);
    EXPECT_EQ(exception_message(error), c.message);
  }
  EXPECT_EQ(exception_message(std::bad_alloc()), "not enough memory");
  // An ordinary exception gets the same cut at the "Exception raised from" line as user_message
  // makes.
  EXPECT_EQ(exception_message(std::runtime_error("Error: plain\nException raised from x")),
            "Error: plain");
}
