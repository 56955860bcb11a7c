#pragma once

#include <string>

namespace vistrel_locate {

// Files are written under a temporary name beside their final one,
// ".<name>.vistrel-tmp-<pid>-<random>", so that the leftovers of a run that was killed are
// hidden, recognisable by name and tied to the process that wrote them.

// A fresh temporary path for `final_path`, in the same folder. The name part is shortened
// where the whole would pass the 255-byte limit of a file name.
std::string temporary_path_for(const std::string& final_path);

// The process id in a temporary name of this tool (or in the "<stem>.<kind>.part<pid>" of
// earlier versions); 0 when `name` is not one.
long temporary_name_owner(const std::string& name);

// Removes from `directory` the temporary files of processes that no longer run; a file of
// a running process (or one this user may not signal) is left alone. Returns how many went.
int remove_leftover_temporaries(const std::string& directory);

}  // namespace vistrel_locate
