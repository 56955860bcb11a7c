#pragma once

#include <opencv2/core.hpp>

#include "board_locator/board_location_stages.h"
#include "vistrel/transformation.h"

namespace vistrel {

class StageObserver;

// get_transformation_from_photo with every stage's product shown to `observer` (null: none,
// as the public call runs). The result is the public call's, bit for bit.
Transformation::StructOutput locate_board(Transformation& locator, const cv::Mat& photo,
                                          StageObserver* observer);

// The stages after detection, from the detected segments (pixels of `photo`) to the result;
// `observer` (may be null) sees them from the grouping on.
Transformation::StructOutput locate_board_in_segments(const Transformation& locator,
                                                      const cv::Mat& photo, const Lines& detected,
                                                      StageObserver* observer);

}  // namespace vistrel
