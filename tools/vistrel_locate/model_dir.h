#pragma once

#include <string>

namespace vistrel_locate {

// The networks shipped with the tool: `<exe dir>/models` inside a build tree (recognised by
// its backbone.pt, or by its CMakeCache.txt when no installed folder exists), otherwise
// `<exe dir>/../share/vistrel/models` of an installation. The
// executable is found through /proc/self/exe, so the current directory plays no part.
std::string default_model_dir();

// The same rule for a program or module living in `dir`: `dir/build_tree` when it holds
// backbone.pt, or when `installed` (relative to `dir`) does not exist and the folder above
// `dir/build_tree` is a build tree (holds CMakeCache.txt); otherwise `dir/installed`.
std::string model_dir_beside(const std::string& dir, const std::string& build_tree,
                             const std::string& installed);

}  // namespace vistrel_locate
