#pragma once

#include <string>

namespace vistrel_locate {

// `text` made safe to print on a terminal: control characters (C0, DEL and C1, the last
// also as UTF-8) and bytes that are not UTF-8 become \xHH, so that a file name cannot move
// the cursor, recolour or retitle the terminal. Valid UTF-8 text is kept as it is.
std::string printable(const std::string& text);

}  // namespace vistrel_locate
