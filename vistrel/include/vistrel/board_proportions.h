#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"

namespace vistrel {

// The board's width-to-height ratio in the world, recovered from its outline in a photo.
struct BoardProportions {
  // Width (the TL-TR direction) over height (the TL-BL direction); > 0.
  double ratio = 1.0;
  // The camera's focal length in pixels used for the ratio: the one the two vanishing
  // points of the outline's opposite sides give, or the assumed one (the photo's long side).
  double focal_length = 0.0;
  // True when the focal length came from the vanishing points.
  bool focal_from_vanishing_points = false;
};

// Estimates the proportions of a rectangle whose image is the outline with corners BL, TL,
// TR, BR (pixels, x right and y down, pixel centres at integer coordinates), taken by a
// pinhole camera with square pixels and the principal point at the centre of a photo of
// `photo_size`. Where both pairs of opposite sides converge clearly and the focal length
// they give is real and plausible, that focal length is used (Zhang and He, "Whiteboard
// scanning and image enhancement", 2007); otherwise a typical one is assumed, which with
// both pairs of sides parallel gives exactly the ratio of the mean side lengths. An outline
// that no rectangle can produce falls back to the side-length ratio. Throws
// std::invalid_argument for a corner count other than 4 (or 5, closed) or an empty size.
VISTREL_EXPORT BoardProportions estimate_board_proportions(const std::vector<cv::Point2f>& corners,
                                                           const cv::Size& photo_size);

}  // namespace vistrel
