#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "debug_pictures.h"

using namespace vistrel_locate;

TEST(DebugPictures, GroupsSegmentsAsTheLocatorDoes) {
  const cv::Size size(400, 300);  // centre (200, 150); central square 150 ... 249 x 100 ... 199
  const std::vector<cv::Vec4f> segments = {
      {10, 20, 390, 30},     // above
      {10, 280, 390, 270},   // below
      {380, 10, 370, 290},   // right: steep, both ends right of 200
      {20, 290, 30, 10},     // left
      {10, 10, 50, 10},      // exactly 40 long: short
      {10, 10, 60, 10},      // exactly 50: short as well
      {100, 150, 300, 152},  // crosses the central square
      {10, 120, 120, 180},   // horizontal, ends on both sides of row 150, clear of the square
      {60, 60, 10, 10},      // 45 degrees drawn leftward: vertical, left of the centre
      {151, 99, 51, 149},    // drawn leftward, its left-to-right raster touches the square
      // One end on the centre's row or column: the comparisons are strict, so these
      // straddle (clear of the square).
      {10, 140, 120, 150},
      {10, 150, 120, 160},
      {10, 160, 120, 150},
      {200, 290, 190, 210},
      {190, 210, 200, 290},
      {210, 210, 200, 290},
      {200, 210, 210, 290},
      // Vertical, ends on both sides of column 200, stopping one row short of the square.
      {190, 30, 205, 99},
      // Into the square's first pixel: its raster touches the square at its last pixel only.
      {60, 55, 150, 100},
  };
  const SegmentGroups groups = group_segments(segments, size);
  EXPECT_EQ(groups.above, std::vector<cv::Vec4f>{segments[0]});
  EXPECT_EQ(groups.below, std::vector<cv::Vec4f>{segments[1]});
  EXPECT_EQ(groups.right, std::vector<cv::Vec4f>{segments[2]});
  EXPECT_EQ(groups.left, (std::vector<cv::Vec4f>{segments[3], segments[8]}));
  EXPECT_EQ(groups.short_lines, (std::vector<cv::Vec4f>{segments[4], segments[5]}));
  EXPECT_EQ(groups.central, (std::vector<cv::Vec4f>{segments[6], segments[9], segments[18]}));
  EXPECT_EQ(groups.straddling, (std::vector<cv::Vec4f>{segments[7], segments[10], segments[11],
                                                       segments[12], segments[13], segments[14],
                                                       segments[15], segments[16], segments[17]}));

  // One segment at a time, placed by the right coordinates: the slope by its own rise over
  // run, above and below by its ends' y, right and left by their x. In each, a coordinate of
  // the other kind lies on the wrong side of the centre, which must not matter.
  struct Single {
    cv::Vec4f segment;
    std::vector<cv::Vec4f> SegmentGroups::*group;
  };
  const Single singles[] = {
      {{25, 20, 390, 30}, &SegmentGroups::above},  // rise 10 over 365; its end's y near 25
      {{390, 280, 140, 270}, &SegmentGroups::below},
      {{380, 10, 370, 190}, &SegmentGroups::right},
      {{20, 10, 30, 290}, &SegmentGroups::left},
      {{10, 20, 65, 20}, &SegmentGroups::above},  // 55 long: just over the 50 of a short one
  };
  for (const Single& c : singles) {
    SCOPED_TRACE(testing::PrintToString(c.segment));
    EXPECT_EQ(group_segments({c.segment}, size).*c.group, std::vector<cv::Vec4f>{c.segment});
  }
  // A group is ranked longest first, whatever the order of detection.
  const cv::Vec4f short_left(20, 100, 30, 200), long_left(20, 10, 30, 290);
  EXPECT_EQ(group_segments({short_left, long_left}, size).left,
            (std::vector<cv::Vec4f>{long_left, short_left}));

  const std::vector<Candidate> candidates = longest_line_candidates(groups, 3, 5);
  ASSERT_EQ(candidates.size(), 2u);  // 1 x 1 x 1 x 2 combinations
  EXPECT_EQ(candidates[0].rank_sum, 0);
  EXPECT_EQ(candidates[1].rank_sum, 1);
  // BL, TL, TR, BR of the frame closed by the four long sides.
  EXPECT_NEAR(candidates[0].corners[1].x, 29.6, 0.5);
  EXPECT_NEAR(candidates[0].corners[1].y, 20.5, 0.5);
  EXPECT_LT(candidates[0].corners[0].y, 290.0f);
  EXPECT_GT(candidates[0].corners[2].x, 370.0f);
}

TEST(DebugPictures, CandidatesRankByTheSumOfTheirLinesPlaces) {
  // One line above and left, two below and to the right: four candidates, ranked by the sum
  // of their lines' places, each closed by the lines it names.
  SegmentGroups groups;
  groups.above = {{10, 20, 390, 20}};
  groups.below = {{10, 280, 390, 280}, {30, 250, 370, 250}};
  groups.right = {{370, 10, 370, 290}, {340, 40, 340, 260}};
  groups.left = {{30, 10, 30, 290}};
  const std::vector<Candidate> candidates = longest_line_candidates(groups, 3, 5);
  ASSERT_EQ(candidates.size(), 4u);
  const int rank_sums[] = {0, 1, 1, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(candidates[i].rank_sum, rank_sums[i]);
    ASSERT_EQ(candidates[i].corners.size(), 4u);
  }
  // Of the two with a rank sum of 1, the one with more line length comes first, though it is
  // built later: the second bottom line (340) with the first right one (280), against the
  // first bottom line (380) with the second right one (220).
  EXPECT_NEAR(candidates[1].corners[0].y, 250.0f, 1e-3f);  // BL on the second bottom line
  EXPECT_NEAR(candidates[1].corners[2].x, 370.0f, 1e-3f);  // TR on the first right line
  EXPECT_NEAR(candidates[2].corners[0].y, 280.0f, 1e-3f);
  EXPECT_NEAR(candidates[2].corners[2].x, 340.0f, 1e-3f);
  EXPECT_NEAR(candidates[2].corners[3].x, 340.0f, 1e-3f);  // BR: first bottom, second right
  EXPECT_NEAR(candidates[2].corners[3].y, 280.0f, 1e-3f);
  // At most `count`, and none from past the `per_group` longest of a group.
  EXPECT_EQ(longest_line_candidates(groups, 3, 1).size(), 1u);
  EXPECT_EQ(longest_line_candidates(groups, 1, 5).size(), 1u);
}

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

TEST(DebugPictures, DrawsFiveStagesOfThePhotoSize) {
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(120, 130, 125));
  cv::rectangle(photo, {60, 40, 280, 220}, cv::Scalar(30, 30, 30), -1);
  const std::vector<cv::Vec4f> segments = {{58, 40, 342, 42},   {60, 262, 340, 258},
                                           {340, 40, 342, 260}, {60, 262, 58, 40},
                                           {10, 10, 30, 12},    {100, 150, 300, 150}};
  Transformation::StructOutput found;
  found.found = true;
  found.contour = {{59, 261}, {58, 41}, {341, 41}, {341, 259}, {59, 261}};
  // Corners of nearly parallel sides, saturated to the limits of int: drawing them must
  // neither fault nor take seconds.
  Transformation::StructOutput far = found;
  far.contour = {{INT_MIN, INT_MIN}, {0, 0}, {126, INT_MIN}, {220, 220}, {INT_MIN, INT_MIN}};
  const std::vector<StagePicture> with_board = draw_stage_pictures(photo, photo, segments, found);
  const std::vector<StagePicture> unfound =
      draw_stage_pictures(photo, photo, segments, Transformation::StructOutput());
  for (const std::vector<StagePicture>& pictures :
       {with_board, draw_stage_pictures(photo, photo, segments, far), unfound}) {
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
  // The locator's choice is drawn over the stand-in candidates in white: along the middle
  // of its top side (row 41), under the legend's panel too.
  EXPECT_GT(count_in_band(with_board[3].image, white, cv::Rect(100, 41, 200, 1), true), 150);
  // Without a choice, the best stand-in candidate shows in its own green, its outline
  // closed: all four sides show. And the groups picture outlines the central square, whose
  // corner is at (150, 100).
  const cv::Mat& best = unfound[3].image;
  EXPECT_GT(count_in_band(best, green, cv::Rect(100, 41, 200, 1), true), 150);
  EXPECT_GT(count_in_band(best, green, cv::Rect(100, 250, 200, 20), true), 150);
  EXPECT_GT(count_in_band(best, green, cv::Rect(50, 90, 20, 140), false), 120);
  EXPECT_GT(count_in_band(best, green, cv::Rect(330, 90, 20, 140), false), 120);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(100, 150), white);
  EXPECT_EQ(unfound[2].image.at<cv::Vec3b>(199, 249), white);
  // The last picture outlines the found board in green along its top side too.
  EXPECT_GT(count_in_band(with_board[4].image, green, cv::Rect(100, 41, 200, 1), true), 150);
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
