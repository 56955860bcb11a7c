// The confidence of an outline from the photo's edges along its sides.

#include "vistrel/outline_confidence.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using vistrel::outline_confidence;
using vistrel::outline_evidence;

// A grey photo of 640 x 480 with an outline's corners BL, TL, TR, BR.
const std::vector<cv::Point2f> kCorners = {{150, 370}, {140, 100}, {500, 115}, {490, 380}};

cv::Mat background() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 100, 110)); }

std::vector<cv::Point> polygon(const std::vector<cv::Point2f>& corners) {
  std::vector<cv::Point> points;
  for (const cv::Point2f& c : corners) points.emplace_back(cvRound(c.x), cvRound(c.y));
  return points;
}

// The board: a filled quadrilateral of another grey (or `colour`), blurred and noisy as a
// photo is.
cv::Mat board_photo(int contrast, const cv::Scalar& colour = cv::Scalar()) {
  cv::Mat photo = background();
  cv::fillConvexPoly(photo, polygon(kCorners),
                     colour == cv::Scalar() ? cv::Scalar::all(100 + contrast) : colour,
                     cv::LINE_AA);
  cv::GaussianBlur(photo, photo, cv::Size(0, 0), 1.5);
  cv::Mat noise(photo.size(), CV_8UC3);
  cv::RNG(3).fill(noise, cv::RNG::NORMAL, 0, 4);
  return photo + noise;
}

struct ConfidenceCase {
  std::string name;
  cv::Mat photo;
  float min, max;
};

class OutlineConfidenceCases : public testing::TestWithParam<ConfidenceCase> {};

TEST_P(OutlineConfidenceCases, FollowsTheEvidence) {
  const ConfidenceCase& c = GetParam();
  const float confidence = outline_confidence(c.photo, kCorners);
  EXPECT_GE(confidence, c.min);
  EXPECT_LE(confidence, c.max);
}

cv::Mat lines_running_on() {
  // The outline's four lines drawn across the whole photo: every side lies on an edge, but
  // none of the edges ends at a corner, as with an outline closed from unrelated edges.
  cv::Mat photo = background();
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = kCorners[i], b = kCorners[(i + 1) % 4];
    const cv::Point2f d = (b - a) * 3.0f;
    cv::line(photo, a - d, b + d, cv::Scalar::all(230), 5, cv::LINE_AA);
  }
  return photo;
}

cv::Mat one_side_hidden() {
  // A board whose right side is hidden by a pole of the board's own grey.
  cv::Mat photo = board_photo(60);
  cv::rectangle(photo, cv::Point(470, 0), cv::Point(520, 479), cv::Scalar::all(160), cv::FILLED);
  return photo;
}

// A reddish board (BGR 60, 80, 160) whose grey level is the wall's (BGR 90, 100, 110): both
// about 102 with BT.601 weights, so its edges show in the colour channels alone.
const cv::Scalar kWallsGreyInRed(60, 80, 160);

INSTANTIATE_TEST_SUITE_P(
    Photos, OutlineConfidenceCases,
    testing::Values(ConfidenceCase{"StrongBoard", board_photo(60), 0.95f, 1.0f},
                    ConfidenceCase{"FaintBoard", board_photo(12), 0.9f, 1.0f},
                    ConfidenceCase{"NoEdgesAtAll", background(), 0.0f, 0.01f},
                    ConfidenceCase{"LinesRunningOnPastTheCorners", lines_running_on(), 0.0f, 0.05f},
                    ConfidenceCase{"OneSideHidden", one_side_hidden(), 0.3f, 0.95f},
                    ConfidenceCase{"BoardOfTheWallsGreyInAnotherColour",
                                   board_photo(0, kWallsGreyInRed), 0.9f, 1.0f}),
    [](const testing::TestParamInfo<ConfidenceCase>& info) { return info.param.name; });

TEST(OutlineEvidence, SidesAreReportedInContourOrder) {
  // Only the top side (TL-TR) of the outline lies on an edge: a bright band above it.
  cv::Mat photo = background();
  cv::rectangle(photo, cv::Point(0, 0), cv::Point(639, 100), cv::Scalar::all(200), cv::FILLED);
  const std::vector<cv::Point2f> corners = {{140, 380}, {140, 100}, {500, 100}, {500, 380}};
  const vistrel::OutlineEvidence e = outline_evidence(photo, corners);
  EXPECT_GT(e.side_support[1], 0.95f);
  EXPECT_EQ(e.side_support[0], 0.0f);
  EXPECT_EQ(e.side_support[2], 0.0f);
  EXPECT_EQ(e.side_support[3], 0.0f);
  // The band's edge runs on across the photo past both corners of the top: the top's own
  // edge, so it takes the side's score.
  EXPECT_GT(e.overshoot[1], 0.95f);
  EXPECT_GT(e.same_edge_overshoot[1], 0.95f);
  EXPECT_GT(e.alignment[1], 0.95f);
  EXPECT_GT(e.sign_agreement[1], 0.95f);
  EXPECT_EQ(e.side_score[1], 0.0f);
  EXPECT_LT(e.confidence, 0.01f);
}

TEST(OutlineEvidence, AnEdgeOfOtherContrastPastACornerIsNotTheSidesOwn) {
  // A bright board; on the line of its left side, past both corners, the edges of dark
  // patches to the right of the line: inside darker there, while the board is brighter.
  cv::Mat photo = background();
  const std::vector<cv::Point2f> corners = {{140, 380}, {140, 100}, {500, 100}, {500, 380}};
  cv::rectangle(photo, cv::Point(140, 100), cv::Point(500, 380), cv::Scalar::all(170), cv::FILLED);
  cv::rectangle(photo, cv::Point(140, 0), cv::Point(300, 88), cv::Scalar::all(30), cv::FILLED);
  cv::rectangle(photo, cv::Point(140, 392), cv::Point(300, 479), cv::Scalar::all(30), cv::FILLED);
  const vistrel::OutlineEvidence e = outline_evidence(photo, corners);
  EXPECT_GT(e.side_support[0], 0.95f);
  EXPECT_GT(e.overshoot[0], 0.9f);
  EXPECT_LT(e.same_edge_overshoot[0], 0.1f);
  for (int side = 1; side < 4; ++side) EXPECT_EQ(e.overshoot[side], 0.0f) << side;
}

TEST(OutlineEvidence, OutlinesThatAreNoConvexQuadrilateralHaveNone) {
  const cv::Mat photo = board_photo(60);
  // A bow tie (TL and TR swapped), a corner on the opposite side, a repeated corner, NaN.
  const std::vector<std::vector<cv::Point2f>> outlines = {
      {kCorners[0], kCorners[2], kCorners[1], kCorners[3]},
      {kCorners[0], kCorners[1], kCorners[2], {320, 200}},
      {kCorners[0], kCorners[0], kCorners[2], kCorners[3]},
      {kCorners[0], kCorners[1], {NAN, 3}, kCorners[3]}};
  for (const auto& outline : outlines) EXPECT_EQ(outline_confidence(photo, outline), 0.0f);
  // A closed contour (five points, the last the first) is the same outline as its corners.
  std::vector<cv::Point2f> closed = kCorners;
  closed.push_back(kCorners[0]);
  EXPECT_EQ(outline_confidence(photo, closed), outline_confidence(photo, kCorners));
}

TEST(OutlineEvidence, OutlinesPartlyOutsideThePhotoAndGreyPhotosAreMeasured) {
  cv::Mat grey;
  cv::cvtColor(board_photo(60), grey, cv::COLOR_BGR2GRAY);
  EXPECT_GT(outline_confidence(grey, kCorners), 0.95f);
  // Moved so that its left side lies outside the photo: that side supports nothing.
  std::vector<cv::Point2f> moved = kCorners;
  for (cv::Point2f& c : moved) c.x -= 200.0f;
  const vistrel::OutlineEvidence e = outline_evidence(grey, moved);
  EXPECT_EQ(e.side_support[0], 0.0f);
  EXPECT_LT(e.confidence, 0.75f);
}

TEST(OutlineEvidence, EachSideIsMeasuredWhereItsEdgeShows) {
  // The coloured board of the wall's grey: in its grey copy no side has an edge, while the
  // colour photo supports every side through its channels.
  const cv::Mat photo = board_photo(0, kWallsGreyInRed);
  cv::Mat grey;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  const vistrel::OutlineEvidence in_grey = outline_evidence(grey, kCorners);
  const vistrel::OutlineEvidence in_colour = outline_evidence(photo, kCorners);
  for (int side = 0; side < 4; ++side) {
    EXPECT_LT(in_grey.side_support[side], 0.1f) << side;
    EXPECT_GT(in_colour.side_support[side], 0.95f) << side;
  }
  EXPECT_LT(in_grey.confidence, 0.01f);
}

TEST(OutlineEvidence, RejectsWhatIsNoPhotoOrNoOutline) {
  const cv::Mat photo = board_photo(60);
  EXPECT_THROW(outline_evidence(cv::Mat(), kCorners), std::invalid_argument);
  EXPECT_THROW(outline_evidence(cv::Mat(10, 10, CV_16UC1), kCorners), std::invalid_argument);
  EXPECT_THROW(outline_evidence(cv::Mat(10, 10, CV_8UC4), kCorners), std::invalid_argument);
  EXPECT_THROW(outline_evidence(photo, {kCorners[0], kCorners[1], kCorners[2]}),
               std::invalid_argument);
  std::vector<cv::Point2f> five = kCorners;
  five.push_back({1, 1});
  EXPECT_THROW(outline_evidence(photo, five), std::invalid_argument);
}

}  // namespace
