#pragma once

#include <exception>
#include <string>

#include <opencv2/core.hpp>

namespace vistrel_locate {

// An exception's message as shown to the user: LibTorch appends a C++ backtrace
// ("Exception raised from ...") to its messages, which helps nobody reading a JSON line.
std::string user_message(const std::string& what);

// An OpenCV error as a plain sentence: what() carries OpenCV's version, a source path and
// line and, for a failed check, the check's C++ expression. Kept: the function and, for
// errors other than failed checks, OpenCV's own description.
std::string opencv_message(const cv::Exception& error);

// Any exception's message for the user: OpenCV's through opencv_message, a failed
// allocation as "not enough memory", the rest through user_message.
std::string exception_message(const std::exception& error);

}  // namespace vistrel_locate
