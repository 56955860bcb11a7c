#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What a command-line program printed and the status it ended with (-1 when it did not
// exit normally, e.g. killed by a signal).
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `text` as one word for the shell, whatever characters it holds.
std::string shell_quote(const std::string& text);

// The whole content of a file; "" when it cannot be read.
std::string read_text(const std::string& path);

// Runs `exe` with `arguments` through the shell, stdin from /dev/null, and captures stdout
// and (through the file `err_file`) stderr.
CommandRun run_command(const std::string& exe, const std::vector<std::string>& arguments,
                       const std::string& err_file);

}  // namespace testing_support
