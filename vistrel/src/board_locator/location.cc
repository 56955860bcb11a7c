/*
 * Finds a board on a copy of the photo at working size, then carries the outline back to the
 * photo's own pixels, optionally refines it there, and rectifies from the full photo. The public
 * method runs the same path without an observer.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "board_locator/board_location_pipeline.h"
#include "board_locator/corner_refinement.h"
#include "board_locator/stage_observer.h"
#include "board_locator/working_memory.h"
#include "board_locator/working_resolution.h"
#include "vistrel/transformation.h"

namespace vistrel {

Transformation::Location locate_with_options(Transformation& locator, const cv::Mat& photo,
                                             StageObserver* observer) {
  const LocatorOptions& options = locator.options();
  Transformation::Location location;
  location.working_size = working_size(photo.size(), options.max_side, options.max_working_pixels);
  // Checked before the working copy is made.
  require_working_memory(working_pixels(photo.size(), location.working_size),
                         available_memory_bytes());
  // The photo itself when it is not shrunk: with the default options this is locate_board on
  // the caller's photo, step for step.
  const cv::Mat working = to_working_size(photo, location.working_size);
  if (observer != nullptr) observer->shrunk(working);
  BoardChoice choice = choose_board(locator, working, observer);
  if (choice.found()) {
    // Refinement samples the full photo, so the corners must be in its pixels first.
    if (working.size() != photo.size()) {
      choice.corners = rescale_points(choice.corners, working.size(), photo.size());
    }
    if (options.refine_corners) {
      // Rounded sizes can scale the axes differently; the larger factor gives the wider band. A
      // 4000 x 3000 photo searched at 1000 x 750 has scale 4 and a band of 3 + 2 * 4 = 11 pixels.
      const double scale = std::max(static_cast<double>(photo.cols) / working.cols,
                                    static_cast<double>(photo.rows) / working.rows);
      const RefinedCorners refined = refine_corners(photo, choice.corners, refinement_band(scale));
      choice.corners = refined.corners;
      location.refined_sides = refined.refined_sides;
    }
    location.corners = choice.corners;
    if (observer != nullptr) observer->placed(location.corners);
  }
  // Also runs when no board was found, with the choice as it came.
  location.result = rectify_board(locator, photo, choice, observer);
  return location;
}

}  // namespace vistrel

Transformation::Location Transformation::locate(const cv::Mat& photo) {
  return vistrel::locate_with_options(*this, photo, nullptr);
}
