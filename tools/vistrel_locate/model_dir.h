#pragma once

#include <string>

namespace vistrel_locate {

// The networks shipped with the tool: `<exe dir>/models` inside a build tree (recognised by
// its backbone.pt, or by its CMakeCache.txt when no installed folder exists), otherwise
// `<exe dir>/../share/vistrel/models` of an installation. The
// executable is found through /proc/self/exe, so the current directory plays no part.
std::string default_model_dir();

}  // namespace vistrel_locate
