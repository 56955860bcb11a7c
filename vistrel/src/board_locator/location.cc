#include <algorithm>
#include <vector>

#include "board_locator/corner_refinement.h"
#include "board_locator/working_resolution.h"
#include "vistrel/transformation.h"

Transformation::Location Transformation::locate(const cv::Mat& photo) {
  Location location;
  location.working_size = working_size(photo.size(), locator_options.max_side);
  // The photo itself when it is not shrunk: the default settings run exactly the search of
  // get_transformation_from_photo on the caller's photo.
  const cv::Mat working = to_working_size(photo, location.working_size);
  std::vector<cv::Point2f> corners;
  if (!find_board_corners(working, detect_photo_lines(working), corners)) return location;
  if (working.size() != photo.size()) {
    corners = rescale_points(corners, working.size(), photo.size());
  }
  if (locator_options.refine_corners) {
    const double scale = std::max(static_cast<double>(photo.cols) / working.cols,
                                  static_cast<double>(photo.rows) / working.rows);
    const RefinedCorners refined = refine_corners(photo, corners, refinement_band(scale));
    corners = refined.corners;
    location.refined_sides = refined.refined_sides;
  }
  location.result = result_from_corners(photo, corners);
  location.corners = std::move(corners);
  return location;
}
