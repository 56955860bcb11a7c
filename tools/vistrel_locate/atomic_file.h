#pragma once

#include <stdexcept>
#include <string>

namespace vistrel_locate {

// Whether a finished file may take the place of one already at its final name.
enum class Replace { kNever, kAlways };

// The final name was taken (with Replace::kNever).
class FileExists : public std::runtime_error {
 public:
  explicit FileExists(const std::string& path);
};

// Creates a fresh temporary file beside `final_path` (O_CREAT | O_EXCL | O_NOFOLLOW: a name
// that exists, a link above all, is never written through) and writes `bytes` to it in
// full. Returns its path. Throws std::runtime_error("cannot write <final_path>: <reason>").
std::string write_temporary(const std::string& final_path, const std::string& bytes);

// Gives the temporary file its final name. Replace::kNever refuses a taken name atomically
// (renameat2 with RENAME_NOREPLACE, or link and unlink where the file system lacks it), so
// that of two runs writing one name exactly one wins and the other gets FileExists;
// kAlways replaces what is there (a link at the name is replaced, not followed). Either way
// a name that holds one of the run's input photos is refused. The temporary file is gone
// afterwards, moved or removed.
void move_into_place(const std::string& temporary, const std::string& final_path, Replace replace);

// write_temporary, then move_into_place.
void write_file_atomically(const std::string& path, const std::string& bytes, Replace replace);

}  // namespace vistrel_locate
