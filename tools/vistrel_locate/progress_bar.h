#pragma once

#include <chrono>
#include <string>

namespace vistrel_locate {

// One self-overwriting status line on stderr: a bar, "done/total", photos per second and
// the time left. Draws nothing when disabled (stderr not a terminal, or a single photo).
class ProgressBar {
 public:
  ProgressBar(int total, bool enabled);
  ~ProgressBar();

  void update(int done);
  // Prints a line of its own above the bar.
  void message(const std::string& text);
  // Takes the bar off its line, so that other text can go there, until show() or update().
  void hide();
  // Draws the bar again after hide().
  void show();
  // Removes the bar for good.
  void finish();

 private:
  void draw();
  void clear_line();

  int total_;
  int done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

// A time left as the bar shows it, rounded to the second: "m:ss", or "h:mm:ss" from an
// hour on.
std::string format_duration(double seconds);

// True when the bar is worth showing: stderr is a terminal and there is more than one photo.
bool progress_wanted(int photo_count);

}  // namespace vistrel_locate
