#include "error_message.h"

namespace vistrel_locate {

std::string user_message(const std::string& what) {
  std::string text = what.substr(0, what.find("\nException raised from "));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace vistrel_locate
