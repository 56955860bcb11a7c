#include "error_message.h"

#include <new>

namespace vistrel_locate {

std::string user_message(const std::string& what) {
  std::string text = what.substr(0, what.find("\nException raised from "));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string opencv_message(const cv::Exception& error) {
  if (error.code == cv::Error::StsNoMem) return "not enough memory";
  std::string text = "OpenCV could not process the image";
  // A failed assertion's text is a C++ expression. Other errors describe themselves on
  // their first line; the lines after it (OpenCV's checks) spell out expressions again.
  if (error.code != cv::Error::StsAssert) {
    std::string description = error.err.substr(0, error.err.find('\n'));
    while (!description.empty() && (description.back() == ':' || description.back() == ' ')) {
      description.pop_back();
    }
    if (!description.empty()) text += ": " + description;
  }
  if (!error.func.empty()) text += " (in " + error.func + ")";
  return text;
}

std::string exception_message(const std::exception& error) {
  if (const auto* opencv = dynamic_cast<const cv::Exception*>(&error)) {
    return opencv_message(*opencv);
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
  return user_message(error.what());
}

}  // namespace vistrel_locate
