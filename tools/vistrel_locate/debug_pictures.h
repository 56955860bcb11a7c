#pragma once

#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <opencv2/core.hpp>

#include "board_locator/board_location_stages.h"
#include "board_locator/stage_observer.h"
#include "outline_verdict.h"

namespace vistrel_locate {

// What the stages of one board location produced: a stage observer that keeps each
// product the debug pictures draw.
class StageRecord final : public vistrel::StageObserver {
 public:
  void enhanced(const cv::Mat& image) override { enhanced_image = image; }
  void detected(const std::vector<cv::Vec4f>& found) override { segments = found; }
  void grouped(const vistrel::LineGroups& line_groups) override { groups = line_groups; }
  void combined(const vistrel::RankedCandidates& quads) override { quadrilaterals = quads; }
  void chose(const vistrel::BoardChoice& chosen) override { choice = chosen; }
  void located(const Transformation::StructOutput& result) override { output = result; }

  cv::Mat enhanced_image;
  std::vector<cv::Vec4f> segments;
  vistrel::LineGroups groups;
  vistrel::RankedCandidates quadrilaterals;
  vistrel::BoardChoice choice;
  Transformation::StructOutput output;
};

// The baseline origin of a corner's name whose text box is `text`: beside the corner, away
// from the outline's `middle`, and with the whole box inside `picture` (a corner outside
// the picture is named at the nearest edge).
cv::Point corner_label_origin(const cv::Point2f& corner, const cv::Point2f& middle,
                              const cv::Size& text, const cv::Size& picture);

// One picture of a stage and the file name suffix it is saved under.
struct StagePicture {
  std::string suffix;  // for example ".2-segments.png"
  cv::Mat image;
};

// Draws the stage pictures of `photo` from what its location's stages produced. `verdict`
// is the tool's verdict on the located outline: one below its threshold is drawn as a
// rejected candidate, not as a board; null draws the outline as found.
std::vector<StagePicture> draw_stage_pictures(const cv::Mat& photo, const StageRecord& record,
                                              const OutlineVerdict* verdict = nullptr);

// Locates boards with the locator's stages watched, and writes, for each photo, pictures of
// them into a folder:
//   <stem>.1-enhanced.png    the enhanced photo whose grey the detector sees (in colour)
//   <stem>.2-segments.png    every detected segment; long ones bold
//   <stem>.3-groups.png      the four groups in four colours, the central square, the
//                            dropped ones grey
//   <stem>.4-candidates.png  the locator's best-ranked quadrilaterals, numbered by rank, and
//                            its choice over them in white (and its confidence when that
//                            is below the threshold)
//   <stem>.5-outline.png     the outline the locator chose, corners named: in green with
//                            its confidence when it is reported as the board, in orange as
//                            a candidate when its confidence is below --min-confidence
class DebugPictures {
 public:
  explicit DebugPictures(const std::string& directory);

  // locate() of `locator` (the same result, bit for bit), keeping what its stages produced
  // for write(). Throws what that call throws.
  Transformation::Location locate(Transformation& locator, const cv::Mat& photo);

  // Writes the pictures of the photo last given to locate(), its outline drawn as
  // `verdict` judged it (null: drawn as found). Throws std::runtime_error when a picture
  // cannot be made or written.
  void write(const std::string& stem, const cv::Mat& photo, const OutlineVerdict* verdict) const;

 private:
  StageRecord record_;
  std::string directory_;
};

}  // namespace vistrel_locate
