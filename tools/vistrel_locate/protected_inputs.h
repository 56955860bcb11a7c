#pragma once

#include <string>
#include <vector>

namespace vistrel_locate {

// The run's input photos, known by device and inode, so that no output file replaces one,
// whatever name it is reached by and even with --force.

// Records `paths` (each file a link leads to, and the link itself) in place of an earlier
// set. Call it before any worker starts; the set is only read afterwards.
void protect_inputs(const std::vector<std::string>& paths);

// True when `path` itself (a link not followed) is one of the recorded files.
bool is_protected_input(const std::string& path);

}  // namespace vistrel_locate
