#include "error_message.h"

#include <new>

namespace vistrel_locate {

std::string user_message(const std::string& what) {
  std::string text = what.substr(0, what.find("\nException raised from "));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

namespace {

// The plain name of the function OpenCV names: compilers give a whole signature, template
// arguments and namespaces included ("cv::impl::CvtHelper<VScn, ...>::CvtHelper(...) [with
// ...]").
std::string function_name(const std::string& func) {
  std::string name;
  int depth = 0;
  for (const char c : func.substr(0, func.find('('))) {
    if (c == '<') ++depth;
    if (depth == 0) name += c;
    if (c == '>' && depth > 0) --depth;
  }
  const std::size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace

std::string opencv_message(const cv::Exception& error) {
  if (error.code == cv::Error::StsNoMem) return "not enough memory";
  std::string text = "OpenCV could not process the image";
  // A failed assertion's text is a C++ expression. Other errors describe themselves on
  // their first line (which OpenCV prefixes with "> " when there are more); the lines
  // after it spell out expressions again.
  if (error.code != cv::Error::StsAssert) {
    std::string description = error.err.substr(0, error.err.find('\n'));
    description.erase(0, description.find_first_not_of("> "));
    while (!description.empty() && (description.back() == ':' || description.back() == ' ')) {
      description.pop_back();
    }
    if (!description.empty()) text += ": " + description;
  }
  const std::string function = function_name(error.func);
  if (!function.empty()) text += " (in " + function + ")";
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
