#include "rendered_scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using testing_support::render_board_scene;
using testing_support::SceneOptions;

SceneOptions plain_empty() {
  SceneOptions o;
  o.background = testing_support::SceneBackground::kPlain;
  o.content = testing_support::BoardContent::kEmpty;
  return o;
}

TEST(RenderBoardScene, UprightBoardHasItsCornersAroundThePhotoCentre) {
  const auto scene = render_board_scene(plain_empty());
  ASSERT_EQ(scene.photo.type(), CV_8UC3);
  ASSERT_EQ(scene.photo.size(), cv::Size(640, 480));
  // 360 x 160 centred on (320, 240).
  const cv::Point2f expected[4] = {{140, 160}, {500, 160}, {500, 320}, {140, 320}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(scene.corners[i].x, expected[i].x, 1e-3) << i;
    EXPECT_NEAR(scene.corners[i].y, expected[i].y, 1e-3) << i;
  }
  // The outline passes through pixel centres x = 140: that column is half board, half
  // background, the columns beside it wholly one or the other.
  cv::Mat grey;
  cv::cvtColor(scene.photo, grey, cv::COLOR_BGR2GRAY);
  const double outside = cv::mean(grey(cv::Rect(137, 200, 2, 80)))[0];
  const double edge = cv::mean(grey(cv::Rect(140, 200, 1, 80)))[0];
  const double inside = cv::mean(grey(cv::Rect(142, 200, 2, 80)))[0];
  EXPECT_LT(inside, 50);
  EXPECT_GT(outside, 80);
  EXPECT_NEAR(edge, 0.5 * (inside + outside), 4.0);
}

TEST(RenderBoardScene, CornersFollowRotationAndPerspective) {
  SceneOptions o = plain_empty();
  o.rotation_deg = 10;
  o.perspective_x = 0.2f;
  o.centre_offset = cv::Point2f(15, -10);
  const auto scene = render_board_scene(o);
  // Keystone 0.2: the right side is 1.2 / 0.8 times as tall as the left.
  const double left = cv::norm(scene.corners[3] - scene.corners[0]);
  const double right = cv::norm(scene.corners[2] - scene.corners[1]);
  EXPECT_NEAR(right / left, 1.5, 1e-3);
  // Each corner is where the homography sends the face's corner, and the board is dark there.
  cv::Mat grey;
  cv::cvtColor(scene.photo, grey, cv::COLOR_BGR2GRAY);
  const cv::Point2f centre =
      0.25f * (scene.corners[0] + scene.corners[1] + scene.corners[2] + scene.corners[3]);
  for (const cv::Point2f& c : scene.corners) {
    const cv::Point2f in = c + 0.05f * (centre - c), out = c - 0.05f * (centre - c);
    EXPECT_LT(grey.at<uchar>(cvRound(in.y), cvRound(in.x)), 60);
    EXPECT_GT(grey.at<uchar>(cvRound(out.y), cvRound(out.x)), 80);
  }
}

TEST(RenderBoardScene, IsDeterministicPerSeed) {
  SceneOptions o;  // textured, with digits
  const cv::Mat a = render_board_scene(o).photo;
  const cv::Mat b = render_board_scene(o).photo;
  o.seed = 2;
  const cv::Mat c = render_board_scene(o).photo;
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);
}

}  // namespace
