/*
 * Maps each stem to the first photo that claims it and marks later claimants as errors; entries
 * already in error claim no stem.
 */
#include "shared_stems.h"

#include <map>
#include <string>

#include "output_files.h"

namespace vistrel_locate {

void refuse_shared_stems(std::vector<PhotoEntry>& entries) {
  std::map<std::string, std::string> first_user;
  for (PhotoEntry& entry : entries) {
    if (!entry.error.empty()) continue;
    auto [it, inserted] = first_user.emplace(output_stem(entry.file), entry.file);
    if (!inserted) {
      entry.error = "output name \"" + it->first + "\" is already used by " + it->second;
    }
  }
}

}  // namespace vistrel_locate
