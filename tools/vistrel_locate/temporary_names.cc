/*
 * Builds hidden staging names for output files and deletes those whose process is gone.
 * temporary_path_for() writes the process id behind kMarker, and temporary_name_owner() parses it
 * back out, so the two must change together. remove_leftover_temporaries() uses that id to spare
 * files of processes still running. It must run before this process stages anything, because it
 * also deletes files under its own pid.
 */
#include "temporary_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace vistrel_locate {

namespace {

constexpr char kMarker[] = ".vistrel-tmp-";
constexpr std::size_t kNameMax = 255;

// Digits only, no sign, a value a pid can have; 0 otherwise.
long parse_pid(const std::string& text) {
  // Nine digits at most fit a 32-bit long, so std::stol cannot go out of range.
  if (text.empty() || text.size() > 9) return 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  }
  return std::stol(text);
}

}  // namespace

std::string temporary_path_for(const std::string& final_path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[64];
  std::snprintf(tail, sizeof tail, "%s%ld-%08llx", kMarker, static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
  const fs::path path(final_path);
  std::string name = path.filename().string();
  // The 1 is the leading dot. With a five-digit pid the tail has 27 characters, which leaves 227
  // for the final name; a longer one is cut.
  const std::size_t room = kNameMax - 1 - std::string(tail).size();
  if (name.size() > room) name.resize(room);
  return (path.parent_path() / ("." + name + tail)).string();
}

long temporary_name_owner(const std::string& name) {
  // The last marker counts, since the final name in front may contain the same text.
  const std::size_t marker = name.rfind(kMarker);
  if (name.size() > 1 && name[0] == '.' && marker != std::string::npos && marker > 0) {
    const std::string rest = name.substr(marker + sizeof kMarker - 1);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash + 1 == rest.size()) return 0;
    for (std::size_t i = dash + 1; i < rest.size(); ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return 0;
    }
    return parse_pid(rest.substr(0, dash));
  }
  // Earlier versions staged "<stem>.unwarped.png.part<pid>" and its two siblings.
  for (const char* kind : {".unwarped.png.part", ".contour.jpg.part", ".json.part"}) {
    const std::string suffix = kind;
    const std::size_t at = name.rfind(suffix);
    if (at != std::string::npos && at > 0) return parse_pid(name.substr(at + suffix.size()));
  }
  return 0;
}

int remove_leftover_temporaries(const std::string& directory) {
  int removed = 0;
  std::error_code code;
  for (fs::directory_iterator it(directory, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    const long owner = temporary_name_owner(name);
    // Zero means the name is no staging name; passed to kill() it would address the whole process
    // group.
    if (owner <= 0) continue;
    // This run has written nothing yet, so a file under its own pid is an older run's.
    const bool gone =
        owner == ::getpid() || (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH);
    // lstat() looks at a link itself, so a leftover link is removed and its target stays.
    struct stat info;
    if (!gone || ::lstat(it->path().c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace vistrel_locate
