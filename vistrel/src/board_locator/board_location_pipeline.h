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

// The stages up to the choice: what locate_board rectifies.
BoardChoice choose_board(Transformation& locator, const cv::Mat& photo, StageObserver* observer);
BoardChoice choose_board_in_segments(const Transformation& locator, const cv::Mat& photo,
                                     const Lines& detected, StageObserver* observer);

// The last stage: the result for `choice` (its corners in pixels of `photo`), shown to
// `observer` (may be null).
Transformation::StructOutput rectify_board(const Transformation& locator, const cv::Mat& photo,
                                           const BoardChoice& choice, StageObserver* observer);

// get_transformation_from_photo with the locator's options: the search at the working size,
// the corners scaled back and refined, the result made on `photo` from them. The observer
// sees the stages at the working size and the result at the photo's.
Transformation::Location locate_with_options(Transformation& locator, const cv::Mat& photo,
                                             StageObserver* observer);

}  // namespace vistrel
