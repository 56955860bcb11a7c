#pragma once

#include <opencv2/core.hpp>

#include "board_locator/board_location_stages.h"
#include "vistrel/transformation.h"

namespace vistrel {

// Watches one board location: each call receives a stage's product as the pipeline made
// it, in pipeline order, before the next stage runs (the references are valid only during
// the call). Every method does nothing unless overridden. A location without an observer
// makes none of these calls and builds nothing for them.
class StageObserver {
 public:
  virtual ~StageObserver();
  // The image the search runs on: the photo at its working size (the photo itself when it
  // is not shrunk). Only a location with the locator's options (locate) makes this call.
  virtual void shrunk(const cv::Mat& /*working*/) {}
  // The enhanced photo (8-bit BGR, the photo's size) whose grey the detector is given.
  virtual void enhanced(const cv::Mat& /*image*/) {}
  // The detector's segments, in pixels of the photo.
  virtual void detected(const Lines& /*segments*/) {}
  // The four ranked groups and the segments dropped before them.
  virtual void grouped(const LineGroups& /*groups*/) {}
  // The scored pair candidates of each axis with the order of the best ones.
  virtual void paired(const RankedCandidates& /*horizontal*/,
                      const RankedCandidates& /*vertical*/) {}
  // The scored quadrilateral candidates with the order of the best ones.
  virtual void combined(const RankedCandidates& /*quadrilaterals*/) {}
  // The quadrilateral taken (none when no candidate existed).
  virtual void chose(const BoardChoice& /*choice*/) {}
  // The corners in pixels of the photo, scaled back from the working size and refined when
  // the options ask for it, before the result is made from them. Only a location with the
  // locator's options (locate) makes this call, and only when a board was chosen.
  virtual void placed(const std::vector<cv::Point2f>& /*corners*/) {}
  // The result the call returns.
  virtual void located(const Transformation::StructOutput& /*output*/) {}
};

}  // namespace vistrel
