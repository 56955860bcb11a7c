/*
 * Puts bytes at a path in two steps, so that the final name never shows a partly written file:
 * they go to a temporary file first, which then takes the final name. The path returned by the
 * first step is the input of the second. A failure in either step unlinks any temporary file made
 * and throws an error that names the final path.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protected_inputs.h"
#include "temporary_names.h"

namespace vistrel_locate {

namespace {

std::runtime_error write_failure(const std::string& path, int error) {
  return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// rename() that fails with EEXIST instead of replacing.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // File systems without the flag (some network and FUSE ones) say EINVAL; a hard link
  // refuses a taken name just as atomically.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A taken name leaves EEXIST in errno, just as renameat2 does, so move_into_place handles both
  // routes alike.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

FileExists::FileExists(const std::string& path)
    : std::runtime_error("output file exists (use --force to overwrite): " + path) {}

std::string write_temporary(const std::string& final_path, const std::string& bytes) {
  std::string temporary;
  int fd = -1;
  // The random part makes a clash unlikely; O_EXCL makes it harmless.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_path_for(final_path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a clash of names is worth another try; any other error ends the loop with errno intact
    // for the throw below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw write_failure(final_path, errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so EIO stands in and the loop ends.
      error = written < 0 ? errno : EIO;
    } else {
      data += written;
      // A write may be partial: with 10 bytes left and 4 written, the next pass sends the
      // remaining 6.
      left -= static_cast<std::size_t>(written);
    }
  }
  // Closing can report a delayed write error; an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw write_failure(final_path, error);
  }
  return temporary;
}

void move_into_place(const std::string& temporary, const std::string& final_path, Replace replace) {
  if (is_protected_input(final_path)) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + final_path + ": it is one of the input photos");
  }
  const int status = replace == Replace::kNever
                         ? rename_no_replace(temporary.c_str(), final_path.c_str())
                         : ::rename(temporary.c_str(), final_path.c_str());
  if (status == 0) return;
  // Saved first, since unlink may overwrite errno.
  const int error = errno;
  ::unlink(temporary.c_str());
  if (error == EEXIST) throw FileExists(final_path);
  throw write_failure(final_path, error);
}

void write_file_atomically(const std::string& path, const std::string& bytes, Replace replace) {
  move_into_place(write_temporary(path, bytes), path, replace);
}

}  // namespace vistrel_locate
