/*
 * Remembers the input files as device and inode pairs in one process-wide set, which
 * protect_inputs() refills and is_protected_input() searches without a lock.
 */
#include "protected_inputs.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace vistrel_locate {

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::set<FileId>& protected_ids() {
  static std::set<FileId> ids;
  return ids;
}

}  // namespace

void protect_inputs(const std::vector<std::string>& paths) {
  std::set<FileId>& ids = protected_ids();
  ids.clear();
  for (const std::string& path : paths) {
    struct stat info;
    // A failed lookup adds nothing; a plain file yields the same pair twice, kept once.
    if (::stat(path.c_str(), &info) == 0) ids.emplace(info.st_dev, info.st_ino);
    if (::lstat(path.c_str(), &info) == 0) ids.emplace(info.st_dev, info.st_ino);
  }
}

bool is_protected_input(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  return protected_ids().count({info.st_dev, info.st_ino}) > 0;
}

}  // namespace vistrel_locate
