#pragma once

#include <string>

namespace vistrel_locate {

// An exception's message as shown to the user: LibTorch appends a C++ backtrace
// ("Exception raised from ...") to its messages, which helps nobody reading a JSON line.
std::string user_message(const std::string& what);

}  // namespace vistrel_locate
