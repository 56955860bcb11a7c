#include <algorithm>
#include <cstdint>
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
  location.working_size = working_size(photo.size(), options.max_side);
  // The search's cost per pixel is paid at the working size; at full size only the photo's
  // copies are made (the warp, the drawn outline, the refinement's bands), about an eighth of
  // it.
  require_working_memory(static_cast<std::uint64_t>(location.working_size.area()) +
                             static_cast<std::uint64_t>(photo.total()) / 8,
                         available_memory_bytes());
  // The photo itself when it is not shrunk: with the default options this is locate_board on
  // the caller's photo, step for step.
  const cv::Mat working = to_working_size(photo, location.working_size);
  BoardChoice choice = choose_board(locator, working, observer);
  if (choice.found()) {
    if (working.size() != photo.size()) {
      choice.corners = rescale_points(choice.corners, working.size(), photo.size());
    }
    if (options.refine_corners) {
      const double scale = std::max(static_cast<double>(photo.cols) / working.cols,
                                    static_cast<double>(photo.rows) / working.rows);
      const RefinedCorners refined = refine_corners(photo, choice.corners, refinement_band(scale));
      choice.corners = refined.corners;
      location.refined_sides = refined.refined_sides;
    }
    location.corners = choice.corners;
  }
  location.result = rectify_board(locator, photo, choice, observer);
  return location;
}

}  // namespace vistrel

Transformation::Location Transformation::locate(const cv::Mat& photo) {
  return vistrel::locate_with_options(*this, photo, nullptr);
}
