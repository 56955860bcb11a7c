#pragma once

#include <memory>
#include <string>
#include <vector>

#include <vistrel/transformation.h>
#include <opencv2/core.hpp>

class LineDetector;

namespace vistrel_locate {

// The segments of one photo sorted the way the locator sorts them before pairing.
struct SegmentGroups {
  std::vector<cv::Vec4f> short_lines;  // not longer than 50 px
  std::vector<cv::Vec4f> central;      // long, but touching the central 100 x 100 square
  std::vector<cv::Vec4f> straddling;   // long, away from the centre, across its row or column
  std::vector<cv::Vec4f> above, below, right, left;  // each longest first
};

// Splits detected segments: length over 50 px, no pixel of the 8-connected raster of the
// truncated ends in the central square, slope |dy / (dx + 1e-8)| <= 1 for horizontal,
// then both ends strictly on one side of the centre.
SegmentGroups group_segments(const std::vector<cv::Vec4f>& segments, const cv::Size& size);

// A four-sided candidate closed from one line of each group.
struct Candidate {
  std::vector<cv::Point2f> corners;  // BL, TL, TR, BR
  int rank_sum = 0;                  // sum of the four lines' places in their groups
};

// Candidates closed from the `per_group` longest lines of each group, the ones built from
// longer lines first (by rank_sum, then total length). A stand-in for the locator's own
// scoring, which is not part of its public interface.
std::vector<Candidate> longest_line_candidates(const SegmentGroups& groups, int per_group,
                                               int count);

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

// Draws the stage pictures from the enhanced photo, the detected segments and the result.
std::vector<StagePicture> draw_stage_pictures(const cv::Mat& photo, const cv::Mat& enhanced,
                                              const std::vector<cv::Vec4f>& segments,
                                              const Transformation::StructOutput& result);

// Writes, for one photo, pictures of the stages into a folder:
//   <stem>.1-enhanced.png    the enhanced photo the detector sees (in colour)
//   <stem>.2-segments.png    every detected segment; long ones bold
//   <stem>.3-groups.png      the four groups in four colours, the central square, the rest grey
//   <stem>.4-candidates.png  the best candidates from the longest lines, numbered by rank,
//                            and the locator's choice over them in white
//   <stem>.5-outline.png     the outline the locator chose, corners named
// The segments come from a LineDetector of its own (same networks, default settings) run
// on the same grey image as the locator's, so each photo is detected twice.
class DebugPictures {
 public:
  DebugPictures(const std::string& model_dir, const std::string& directory);
  ~DebugPictures();
  DebugPictures(const DebugPictures&) = delete;
  DebugPictures& operator=(const DebugPictures&) = delete;

  // Throws std::runtime_error (or the detector's exception) when a picture cannot be made.
  void write(const std::string& stem, const cv::Mat& photo,
             const Transformation::StructOutput& result);

 private:
  std::unique_ptr<LineDetector> detector_;
  std::string directory_;
};

}  // namespace vistrel_locate
