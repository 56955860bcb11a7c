// The board's proportions under a pinhole camera, and the board cut out at them.

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "vistrel/board_cutout.h"
#include "vistrel/board_proportions.h"

namespace {

using vistrel::board_cutout_size;
using vistrel::estimate_board_proportions;

const cv::Size kPhoto(1600, 1200);

// Corners BL, TL, TR, BR of a ratio x 1 rectangle, 4 units from a camera of focal length
// `focal` (pixels), turned by yaw about the vertical and pitch about the horizontal axis
// (degrees), in a photo of kPhoto with the principal point at its centre.
std::vector<cv::Point2f> seen(double ratio, double focal, double yaw, double pitch) {
  const double y = yaw * CV_PI / 180.0, p = pitch * CV_PI / 180.0;
  const cv::Matx33d ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
  const cv::Vec3d board[4] = {
      {-ratio / 2, 0.5, 0}, {-ratio / 2, -0.5, 0}, {ratio / 2, -0.5, 0}, {ratio / 2, 0.5, 0}};
  std::vector<cv::Point2f> corners;
  for (const cv::Vec3d& corner : board) {
    const cv::Vec3d c = ry * rx * corner + cv::Vec3d(0, 0, 4);
    corners.emplace_back(static_cast<float>((kPhoto.width - 1) / 2.0 + focal * c[0] / c[2]),
                         static_cast<float>((kPhoto.height - 1) / 2.0 + focal * c[1] / c[2]));
  }
  return corners;
}

struct PoseCase {
  std::string name;
  double ratio, focal, yaw, pitch;
  bool focal_from_vanishing_points;
};

class BoardProportionsPoses : public testing::TestWithParam<PoseCase> {};

TEST_P(BoardProportionsPoses, RecoverTheRatio) {
  const PoseCase& c = GetParam();
  const vistrel::BoardProportions p =
      estimate_board_proportions(seen(c.ratio, c.focal, c.yaw, c.pitch), kPhoto);
  EXPECT_NEAR(p.ratio / c.ratio, 1.0, 1e-4);
  EXPECT_EQ(p.focal_from_vanishing_points, c.focal_from_vanishing_points);
  if (c.focal_from_vanishing_points) {
    EXPECT_NEAR(p.focal_length / c.focal, 1.0, 1e-4);
  }
}

// Tilted both ways, the vanishing points fix the focal length (exactly, from exact corners).
// Face on, or turned about one axis only, one pair of sides stays parallel and the focal
// length is the assumed one (the long side, 1600): exact face on, and also when the assumed
// focal length is the camera's.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BoardProportionsPoses,
    testing::Values(PoseCase{"WideTurnedAndTilted", 2.0, 900, 35, 25, true},
                    PoseCase{"LongLensTurnedAndTilted", 0.7, 2400, -30, 20, true},
                    PoseCase{"FaceOn", 1.5, 1200, 0, 0, false},
                    PoseCase{"TurnedOnlyWithTheAssumedFocalLength", 3.0, 1600, 40, 0, false}),
    [](const testing::TestParamInfo<PoseCase>& info) { return info.param.name; });

TEST(EstimateBoardProportions, BeatsTheSideLengthsWhenTheFocalLengthIsUnknown) {
  // Turned 40 degrees about the vertical only, by a camera whose focal length (1300) is not
  // the assumed one (1600): not exact, but far nearer than the side lengths, which miss the
  // foreshortening of the width altogether. (A focal length far from the assumed one, 1000,
  // would do worse than the side lengths.)
  const std::vector<cv::Point2f> c = seen(2.0, 1300, 40, 0);
  const double estimated = estimate_board_proportions(c, kPhoto).ratio;
  const double sides = (cv::norm(c[2] - c[1]) + cv::norm(c[3] - c[0])) /
                       (cv::norm(c[0] - c[1]) + cv::norm(c[3] - c[2]));
  EXPECT_LT(std::abs(estimated / 2.0 - 1.0), 0.5 * std::abs(sides / 2.0 - 1.0));
}

TEST(EstimateBoardProportions, OutlinesNoRectangleCanMakeFallBackToTheSideLengths) {
  // A bow tie: TL and TR swapped puts a corner behind the camera.
  const std::vector<cv::Point2f> c = {{100, 900}, {1300, 100}, {200, 150}, {1400, 950}};
  const vistrel::BoardProportions p = estimate_board_proportions(c, kPhoto);
  const double sides = (cv::norm(c[2] - c[1]) + cv::norm(c[3] - c[0])) /
                       (cv::norm(c[0] - c[1]) + cv::norm(c[3] - c[2]));
  EXPECT_DOUBLE_EQ(p.ratio, sides);
  EXPECT_FALSE(p.focal_from_vanishing_points);
  EXPECT_THROW(estimate_board_proportions({c[0], c[1], c[2]}, kPhoto), std::invalid_argument);
  EXPECT_THROW(estimate_board_proportions(c, cv::Size(0, 10)), std::invalid_argument);
}

TEST(BoardCutout, IsUprightAtTheRatioAndNoLargerThanTheBoardInThePhoto) {
  // A 2 x 1 board seen at an angle, its top-left quarter red and the rest white.
  const std::vector<cv::Point2f> corners = seen(2.0, 1100, 30, -20);
  cv::Mat photo(kPhoto, CV_8UC3, cv::Scalar(40, 40, 40));
  std::vector<cv::Point> outline;
  for (const cv::Point2f& c : corners) outline.emplace_back(cvRound(c.x), cvRound(c.y));
  cv::fillConvexPoly(photo, outline, cv::Scalar::all(255));
  const cv::Point2f middle = (corners[0] + corners[1] + corners[2] + corners[3]) / 4.0f;
  // The quarter's corners: TL, the middles of the top and left sides, and the centre (the
  // image of the board's centre is not the mean of the corners, but near enough inside).
  std::vector<cv::Point> quarter = {outline[1], (outline[1] + outline[2]) / 2,
                                    cv::Point(cvRound(middle.x), cvRound(middle.y)),
                                    (outline[1] + outline[0]) / 2};
  cv::fillConvexPoly(photo, quarter, cv::Scalar(0, 0, 255));

  const cv::Size size = board_cutout_size(corners, kPhoto);
  double longest = 0.0;
  for (int i = 0; i < 4; ++i)
    longest = std::max(longest, cv::norm(corners[(i + 1) % 4] - corners[i]));
  EXPECT_EQ(size.width, cvRound(longest));
  EXPECT_NEAR(static_cast<double>(size.width) / size.height, 2.0, 0.02);

  const cv::Mat board = vistrel::cut_out_board(photo, corners);
  ASSERT_EQ(board.size(), size);
  EXPECT_EQ(board.type(), photo.type());
  const cv::Vec3b top_left = board.at<cv::Vec3b>(size.height / 8, size.width / 8);
  const cv::Vec3b bottom_right = board.at<cv::Vec3b>(size.height * 7 / 8, size.width * 7 / 8);
  EXPECT_EQ(top_left, cv::Vec3b(0, 0, 255));
  EXPECT_EQ(bottom_right, cv::Vec3b(255, 255, 255));
  EXPECT_THROW(vistrel::cut_out_board(cv::Mat(), corners), std::invalid_argument);
}

TEST(BoardCutout, PartsOutsideThePhotoAreBlack) {
  const cv::Mat photo(100, 100, CV_8UC1, cv::Scalar(200));
  // Upright, 160 x 80, its left half beyond the photo's left edge.
  const std::vector<cv::Point2f> corners = {{-80, 90}, {-80, 10}, {80, 10}, {80, 90}};
  const cv::Mat board = vistrel::cut_out_board(photo, corners);
  ASSERT_EQ(board.size(), cv::Size(160, 80));
  EXPECT_EQ(board.at<uchar>(40, 20), 0);
  EXPECT_EQ(board.at<uchar>(40, 140), 200);
}

}  // namespace
