#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "board_locator/board_location_pipeline.h"
#include "debug_pictures.h"
#include "tiny_modules.h"

using namespace vistrel_locate;

namespace {

// How many columns (along) or rows (across) of a band of the picture hold a pixel of the
// colour.
int count_in_band(const cv::Mat& picture, const cv::Vec3b& colour, const cv::Rect& band,
                  bool along) {
  int count = 0;
  const int lanes = along ? band.width : band.height;
  for (int lane = 0; lane < lanes; ++lane) {
    bool seen = false;
    for (int step = 0; step < (along ? band.height : band.width) && !seen; ++step) {
      const int x = band.x + (along ? lane : step), y = band.y + (along ? step : lane);
      seen = picture.at<cv::Vec3b>(y, x) == colour;
    }
    count += seen ? 1 : 0;
  }
  return count;
}

}  // namespace

// What the stages of a location from the given segments produce, as the pictures receive
// them; the photo stands in for its enhanced image.
StageRecord recorded(const cv::Mat& photo, const std::vector<cv::Vec4f>& segments) {
  testing_support::TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  Transformation locator(dir.path());
  StageRecord record;
  record.enhanced(photo);
  record.detected(segments);
  vistrel::locate_board_in_segments(locator, photo, segments, &record);
  return record;
}

TEST(DebugPictures, DrawsFiveStagesOfThePhotoSize) {
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(120, 130, 125));
  cv::rectangle(photo, {60, 40, 280, 220}, cv::Scalar(30, 30, 30), -1);
  const std::vector<cv::Vec4f> segments = {{58, 40, 342, 42},   {60, 262, 340, 258},
                                           {340, 40, 342, 260}, {60, 262, 58, 40},
                                           {10, 10, 30, 12},    {100, 150, 300, 150}};
  const StageRecord with_board_record = recorded(photo, segments);
  ASSERT_TRUE(with_board_record.output.found);
  // No vertical line: no candidate.
  const StageRecord unfound_record =
      recorded(photo, {segments[0], segments[1], segments[4], segments[5]});
  ASSERT_FALSE(unfound_record.output.found);
  // Corners of nearly parallel sides, saturated to the limits of int: drawing them must
  // neither fault nor take seconds.
  StageRecord far_record = with_board_record;
  far_record.output.contour = {
      {INT_MIN, INT_MIN}, {0, 0}, {126, INT_MIN}, {220, 220}, {INT_MIN, INT_MIN}};

  const std::vector<StagePicture> with_board = draw_stage_pictures(photo, with_board_record);
  const std::vector<StagePicture> unfound = draw_stage_pictures(photo, unfound_record);
  for (const std::vector<StagePicture>& pictures :
       {with_board, draw_stage_pictures(photo, far_record), unfound}) {
    std::vector<std::string> suffixes;
    for (const StagePicture& p : pictures) {
      suffixes.push_back(p.suffix);
      EXPECT_EQ(p.image.size(), photo.size()) << p.suffix;
      EXPECT_EQ(p.image.type(), CV_8UC3) << p.suffix;
    }
    EXPECT_EQ(suffixes,
              (std::vector<std::string>{".1-enhanced.png", ".2-segments.png", ".3-groups.png",
                                        ".4-candidates.png", ".5-outline.png"}));
  }
  // Segments longer than 50 px are drawn whole in yellow: the middle one along row 150, the
  // right side down columns 340 to 342.
  const cv::Vec3b yellow(0, 255, 255), white(255, 255, 255), green(0, 255, 0);
  EXPECT_GT(count_in_band(with_board[1].image, yellow, cv::Rect(110, 150, 180, 1), true), 170);
  EXPECT_GT(count_in_band(with_board[1].image, yellow, cv::Rect(336, 60, 11, 180), false), 170);
  // The locator's choice is drawn over its ranked candidates in white, along its top side
  // (rows 40 to 42), under the legend's panel too.
  EXPECT_GT(count_in_band(with_board[3].image, white, cv::Rect(100, 39, 200, 5), true), 150);
  // Without a candidate nothing is outlined; the groups picture still outlines the central
  // square, whose corner is at (150, 100).
  EXPECT_EQ(count_in_band(unfound[3].image, white, cv::Rect(100, 39, 200, 5), true), 0);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(100, 150), white);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(199, 249), white);
  // The last picture outlines the found board in green along its top side too.
  EXPECT_GT(count_in_band(with_board[4].image, green, cv::Rect(100, 39, 200, 5), true), 150);
}

// The outline picture tells the tool's verdict: a board in green, an outline below the
// threshold in orange as a candidate, with no green left anywhere.
TEST(DebugPictures, AnOutlineBelowTheThresholdIsDrawnAsACandidate) {
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(120, 130, 125));
  cv::rectangle(photo, {60, 40, 280, 220}, cv::Scalar(30, 30, 30), -1);
  const StageRecord record = recorded(photo, {{58, 40, 342, 42},
                                              {60, 262, 340, 258},
                                              {340, 40, 342, 260},
                                              {60, 262, 58, 40},
                                              {10, 10, 30, 12},
                                              {100, 150, 300, 150}});
  ASSERT_TRUE(record.output.found);
  const cv::Vec3b green(0, 255, 0), orange(0, 140, 255);
  const cv::Rect top_side(100, 39, 200, 5);
  const cv::Rect whole(0, 0, photo.cols, photo.rows);

  const OutlineVerdict accepted{0.91, 0.64, true};
  const cv::Mat found = draw_stage_pictures(photo, record, &accepted)[4].image;
  EXPECT_GT(count_in_band(found, green, top_side, true), 150);
  EXPECT_EQ(count_in_band(found, orange, whole, true), 0);

  const OutlineVerdict rejected{0.52, 0.64, false};
  const std::vector<StagePicture> pictures = draw_stage_pictures(photo, record, &rejected);
  const cv::Mat candidate = pictures[4].image;
  EXPECT_GT(count_in_band(candidate, orange, top_side, true), 150);
  EXPECT_EQ(count_in_band(candidate, green, whole, true), 0);
  // The legend differs from the found one's, and the candidates picture says why too.
  EXPECT_GT(
      cv::norm(candidate(cv::Rect(0, 0, 200, 30)), found(cv::Rect(0, 0, 200, 30)), cv::NORM_L1),
      0.0);
  EXPECT_GT(cv::norm(pictures[3].image, draw_stage_pictures(photo, record, &accepted)[3].image,
                     cv::NORM_L1),
            0.0);
}

TEST(OutlineVerdict, ConfidencesReadAsTheJsonPrintsThem) {
  const std::pair<double, const char*> cases[] = {
      {0.52, "0.52"}, {0.6388, "0.6388"}, {1.0, "1"}, {0.0, "0"}, {0.5, "0.5"}, {0.91, "0.91"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(confidence_text(value), text) << value;
}

TEST(DebugPictures, CornerNamesStayInsideThePicture) {
  const cv::Size picture(400, 300), text(30, 12);
  const cv::Point2f middle(200, 150);
  struct Case {
    const char* name;
    cv::Point2f corner;
  };
  const Case cases[] = {{"inside", {60, 40}},           {"above", {250, -41}},
                        {"right", {1e6f, 100}},         {"below", {100, 5000}},
                        {"far corner", {-1e6f, -1e6f}}, {"on the middle", {200, 150}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Point origin = corner_label_origin(c.corner, middle, text, picture);
    // The text box spans x ... x + width and y - height ... y.
    EXPECT_GE(origin.x, 0);
    EXPECT_LE(origin.x + text.width, picture.width);
    EXPECT_GE(origin.y - text.height, 0);
    EXPECT_LE(origin.y, picture.height);
  }
  // Inside, the name sits beside its corner, on the side away from the middle.
  const cv::Point inside = corner_label_origin({60, 40}, middle, text, picture);
  EXPECT_LT(inside.x, 60);
  EXPECT_LT(inside.y - text.height, 40);
  EXPECT_LT(cv::norm(cv::Point2f(inside) - cv::Point2f(60, 40)), 40.0);
}
