#pragma once

#include <opencv2/core.hpp>

#include "board_locator/board_location_stages.h"
#include "vistrel/transformation.h"

namespace bench {

// The grey image get_transformation_from_photo gives the detector for `photo`, made by the
// locator's own stages.
inline cv::Mat detector_grey(const Transformation& t, const cv::Mat& photo) {
  using vistrel::BoardLocationStages;
  return BoardLocationStages::detector_grey(BoardLocationStages::enhance(t, photo));
}

}  // namespace bench
