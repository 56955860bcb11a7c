/*
 * Keeps one status line on stderr that each redraw overwrites in place. The public calls work
 * through draw() and clear_line(), which share drawn_: it is true while a bar stands on the
 * terminal, so clearing twice prints nothing. enabled_ gates draw() alone; once finish() has
 * turned it off, update() and show() put nothing on screen, while message() still prints its text.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vistrel_locate {

namespace {

int terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string format_duration(double seconds) {
  // Rounding comes before the split into fields, so 59.6 s gives 60 and prints "1:00", not "0:60".
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

bool progress_wanted(int photo_count) { return photo_count > 1 && isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(int total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
  draw();
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int done) {
  done_ = done;
  draw();
}

void ProgressBar::message(const std::string& text) {
  clear_line();
  std::fprintf(stderr, "%s\n", text.c_str());
  draw();
}

void ProgressBar::hide() { clear_line(); }

void ProgressBar::show() { draw(); }

void ProgressBar::finish() {
  clear_line();
  enabled_ = false;
}

void ProgressBar::clear_line() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressBar::draw() {
  if (!enabled_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string counts = " " + std::to_string(done_) + "/" + std::to_string(total_);
  std::string stats = counts;
  // Without a finished photo the rate would be zero and the time left a division by it.
  if (done_ > 0 && elapsed > 0.0) {
    const double rate = done_ / elapsed;
    char text[64];
    std::snprintf(text, sizeof text, "  %.2f photos/s  %s left", rate,
                  format_duration((total_ - done_) / rate).c_str());
    stats += text;
  }
  // The line must stay on one row, short of the last column: a line that wraps leaves a
  // row behind at every redraw, since "\r" only returns to the start of the last one.
  const int room = terminal_width() - 1;
  // The 2 is for the brackets: with room 79 and 31 characters of stats the bar gets 46 cells. The
  // lower bound of 10 can exceed the space there is, hence the check that follows.
  const auto bar_width = [room](const std::string& s) {
    return std::clamp(room - static_cast<int>(s.size()) - 2, 10, 50);
  };
  if (bar_width(stats) + 2 + static_cast<int>(stats.size()) > room) stats = counts;
  const int width = bar_width(stats);
  // An empty run shows a full bar instead of dividing by zero.
  const int filled = total_ > 0 ? width * done_ / total_ : width;
  std::string line =
      "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + stats;
  // terminal_width() is at least 1, so room is never negative.
  if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
  std::fputs(("\r" + line + "\033[K").c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vistrel_locate
