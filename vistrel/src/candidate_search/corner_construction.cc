#include "board_locator/pipeline_constants.h"
#include "vistrel/line_geometry.h"
#include "vistrel/transformation.h"

std::vector<cv::Vec4f> Transformation::found_lines_to_extended_quad(
    const std::vector<cv::Vec4f>& lines) const {
  cv::Vec4f e[4];
  for (int k = 0; k < 4; ++k) e[k] = extend_line(lines[k], EXTENSION_LENGTH);
  // Lines 0/1 are the upper and lower, 2/3 the right and left ones. A parallel pair leaves
  // its corner at the origin; the quadrilateral is still scored and validated as usual.
  cv::Point2f top_left(0, 0), top_right(0, 0), bottom_left(0, 0), bottom_right(0, 0);
  intersect_lines(e[0], e[3], top_left);
  intersect_lines(e[0], e[2], top_right);
  intersect_lines(e[1], e[3], bottom_left);
  intersect_lines(e[1], e[2], bottom_right);
  // The closed loop BL -> TL -> TR -> BR -> BL: left, top, right, bottom.
  return {cv::Vec4f(bottom_left.x, bottom_left.y, top_left.x, top_left.y),
          cv::Vec4f(top_left.x, top_left.y, top_right.x, top_right.y),
          cv::Vec4f(top_right.x, top_right.y, bottom_right.x, bottom_right.y),
          cv::Vec4f(bottom_right.x, bottom_right.y, bottom_left.x, bottom_left.y)};
}
