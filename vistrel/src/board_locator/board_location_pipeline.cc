// get_transformation_from_photo: the stages of board_location_stages.h in their order.
//
// Each stage's product is handed to the observer, when there is one, before the next stage
// runs; without one the stages run exactly as they do with it, and nothing is built for it.
#include "board_locator/board_location_pipeline.h"

#include <opencv2/imgproc.hpp>

#include "board_locator/board_location_stages.h"
#include "board_locator/stage_observer.h"
#include "board_locator/working_memory.h"
#include "segmora/line_detector.h"
#include "vistrel/transformation.h"

namespace vistrel {

Transformation::StructOutput locate_board(Transformation& locator, const cv::Mat& photo,
                                          StageObserver* observer) {
  return rectify_board(locator, photo, choose_board(locator, photo, observer), observer);
}

Transformation::StructOutput locate_board_in_segments(const Transformation& locator,
                                                      const cv::Mat& photo, const Lines& detected,
                                                      StageObserver* observer) {
  return rectify_board(locator, photo, choose_board_in_segments(locator, photo, detected, observer),
                       observer);
}

BoardChoice choose_board(Transformation& locator, const cv::Mat& photo, StageObserver* observer) {
  const cv::Mat enhanced = BoardLocationStages::enhance(locator, photo);
  if (observer != nullptr) observer->enhanced(enhanced);
  const Lines detected = BoardLocationStages::detect(locator, enhanced);
  if (observer != nullptr) observer->detected(detected);
  return choose_board_in_segments(locator, photo, detected, observer);
}

BoardChoice choose_board_in_segments(const Transformation& locator, const cv::Mat& photo,
                                     const Lines& detected, StageObserver* observer) {
  using Stages = BoardLocationStages;
  const cv::Point2f centre = Stages::centre_of(photo);
  const LineGroups groups =
      Stages::group(locator, detected, cv::Size(photo.cols, photo.rows), observer != nullptr);
  if (observer != nullptr) observer->grouped(groups);

  // The pair candidates live only until their best pairs are taken.
  std::vector<Lines> horizontal_pairs, vertical_pairs;
  {
    const RankedCandidates horizontal =
        Stages::rank_pairs(locator, groups.above, groups.below, "horizontal", centre);
    const RankedCandidates vertical =
        Stages::rank_pairs(locator, groups.right, groups.left, "vertical", centre);
    if (observer != nullptr) observer->paired(horizontal, vertical);
    horizontal_pairs = horizontal.ranked_lines();
    vertical_pairs = vertical.ranked_lines();
  }

  BoardChoice choice;
  {
    const RankedCandidates quadrilaterals =
        Stages::rank_quadrilaterals(locator, horizontal_pairs, vertical_pairs, centre);
    if (observer != nullptr) observer->combined(quadrilaterals);
    choice = Stages::choose(locator, quadrilaterals);
  }
  if (observer != nullptr) observer->chose(choice);
  return choice;
}

Transformation::StructOutput rectify_board(const Transformation& locator, const cv::Mat& photo,
                                           const BoardChoice& choice, StageObserver* observer) {
  Transformation::StructOutput output = BoardLocationStages::rectify(locator, photo, choice);
  if (observer != nullptr) observer->located(output);
  return output;
}

}  // namespace vistrel

std::vector<cv::Vec4f> Transformation::create_detector_lines(cv::Mat& image) {
  if (image.channels() == 3) {
    cv::cvtColor(image, image, cv::COLOR_RGB2GRAY);
  } else {
    image.convertTo(image, CV_8U, 1.0, 0.0);
  }
  return line_detector->detect(image);
}

// With the options of the model directory alone, locate runs locate_board itself: the
// photo is searched at its own size and rectified from the corners the search chose.
Transformation::StructOutput Transformation::get_transformation_from_photo(const cv::Mat& photo) {
  return locate(photo).result;
}
