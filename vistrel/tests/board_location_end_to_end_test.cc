/*
 * Runs the board locator on whole images, from pixels to the returned matrix, with networks read
 * from the build tree. The fixture loads one locator on first use and shares it between the tests,
 * which are skipped when the networks are absent. Rendered scenes supply true corners to compare
 * with, and a uniform and a noise image check the result when nothing is found. The last test
 * rebuilds the steps before board location by hand and requires exactly the same outline and
 * matrix as the single call.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "rendered_scene.h"
#include "segmora/line_detector.h"
#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

namespace {

using testing_support::BoardContent;
using testing_support::SceneBackground;
using testing_support::SceneOptions;

// The classical networks, written into the build tree by the build.
const std::string kModels = VISTREL_CLASSICAL_MODELS_DIR;

class BoardLocationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test dereferences a null
    // locator_.
    if (!std::filesystem::exists(kModels + "/backbone.pt")) {
      GTEST_SKIP() << "no classical networks at " << kModels
                   << " (written by classical_networks, a target of VISTREL_BUILD_TOOLS=ON)";
    }
    // The pointer is static, so the networks are loaded by the first test that gets here and
    // reused by later ones, those of the derived fixture included.
    if (!locator_) locator_ = std::make_unique<Transformation>(kModels);
  }
  static std::unique_ptr<Transformation> locator_;
};
std::unique_ptr<Transformation> BoardLocationEndToEnd::locator_;

struct SceneCase {
  const char* name;
  cv::Size photo;
  cv::Size board;
  float rotation_deg;
  float perspective_x;
  float perspective_y;
};

class PlainScenes : public BoardLocationEndToEnd,
                    public ::testing::WithParamInterface<SceneCase> {};

}  // namespace

// With a plain background and an empty board the outline is the only strong edge: the
// located corners must fall within a few pixels of the true ones.
TEST_P(PlainScenes, CornersFallOnTheTrueOutline) {
  const SceneCase& c = GetParam();
  SceneOptions options;
  options.photo_size = c.photo;
  options.board_size = c.board;
  options.rotation_deg = c.rotation_deg;
  options.perspective_x = c.perspective_x;
  options.perspective_y = c.perspective_y;
  options.background = SceneBackground::kPlain;
  options.content = BoardContent::kEmpty;
  const auto scene = testing_support::render_board_scene(options);
  // A cv::Mat copy shares its pixels, so only a clone can show a later write to the photo.
  const cv::Mat before = scene.photo.clone();

  const auto out = locator_->get_transformation_from_photo(scene.photo);
  ASSERT_TRUE(out.found);
  // The fifth point repeats the first to close the outline, so the loop below compares only four.
  ASSERT_EQ(out.contour.size(), 5u);
  EXPECT_EQ(cv::norm(before, scene.photo, cv::NORM_INF), 0.0) << "the photo was modified";
  // Contour order BL, TL, TR, BR; the scene gives TL, TR, BR, BL.
  const std::array<cv::Point2f, 4> truth = {scene.corners[3], scene.corners[0], scene.corners[1],
                                            scene.corners[2]};
  for (int i = 0; i < 4; ++i) {
    // Contour points are whole pixels, truncated toward zero, so up to a pixel per axis of the
    // tolerance below goes to rounding.
    const cv::Point2f got(static_cast<float>(out.contour[i].x),
                          static_cast<float>(out.contour[i].y));
    EXPECT_LT(cv::norm(got - truth[i]), 3.0)
        << "corner " << i << " at " << got << ", true " << truth[i];
  }
  EXPECT_EQ(out.unwarped_image.size(), scene.photo.size());
  EXPECT_EQ(out.contour_image.size(), scene.photo.size());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PlainScenes,
    ::testing::Values(SceneCase{"Level640", {640, 480}, {360, 200}, 0.0f, 0.0f, 0.0f},
                      SceneCase{"Turned640", {640, 480}, {360, 200}, 6.0f, 0.0f, 0.0f},
                      SceneCase{"TurnedBack1280", {1280, 720}, {700, 380}, -8.0f, 0.0f, 0.0f},
                      SceneCase{"Keystone1280", {1280, 720}, {700, 380}, 0.0f, 0.12f, 0.0f},
                      SceneCase{"FromBelow800", {800, 600}, {480, 260}, 2.0f, 0.0f, 0.1f}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST_F(BoardLocationEndToEnd, PhotosWithoutLinesFindNothing) {
  cv::Mat uniform(480, 640, CV_8UC3, cv::Scalar(120, 130, 140));
  cv::Mat noise(480, 640, CV_8UC3);
  // The fixed seed gives the same noise on every run; the upper bound 256 is exclusive, so values
  // span 0 to 255.
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  for (const cv::Mat& photo : {uniform, noise}) {
    const auto out = locator_->get_transformation_from_photo(photo);
    EXPECT_FALSE(out.found);
    EXPECT_TRUE(out.transformation_matrix.empty());
    EXPECT_TRUE(out.contour.empty());
    EXPECT_TRUE(out.unwarped_image.empty());
    EXPECT_TRUE(out.contour_image.empty());
  }
}

TEST_F(BoardLocationEndToEnd, TheDetectorSeesTheEnhancedGreyWithTheLocatorsSettings) {
  // The photo's channels differ, so a grey image of other weights, another enhancement or
  // other detector settings move the segments, and with them the matrix.
  SceneOptions options;
  options.rotation_deg = 3.0f;
  options.perspective_x = 0.08f;
  cv::Mat photo = testing_support::render_board_scene(options).photo;
  std::vector<cv::Mat> channels;
  cv::split(photo, channels);
  // Halving one channel and inverting another turns a pixel (200, 130, 40) into (100, 130, 215).
  channels[0] = channels[0] * 0.5;
  channels[2] = 255 - channels[2];
  cv::merge(channels, photo);

  const auto out = locator_->get_transformation_from_photo(photo);
  ASSERT_TRUE(out.found);

  // These settings have to match the locator's own; a change there needs the same change here.
  LineDetector::Config config;
  config.reserved = true;
  config.filter_outliers = true;
  config.gradnorm_threshold = 3.0f;
  config.nfa_on_image_gradient = true;
  LineDetector detector(config, kModels);
  const cv::Mat enhanced =
      enhance_image(TransformationTestPeer::increase_contrast(*locator_, photo, 1.0f, 0.0f),
                    std::vector<float>{25.0f});
  cv::Mat grey;
  // The channel order matters: (100, 130, 215) gives grey 131 here, but 152 with COLOR_BGR2GRAY.
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
  // Segments come from the enhanced grey, while the untouched photo is passed on as the image to
  // warp.
  const auto expected =
      TransformationTestPeer::locate_board(*locator_, photo, detector.detect(grey));
  ASSERT_TRUE(expected.found);
  // Both paths should do identical arithmetic, so the difference must be exactly zero; a tolerance
  // could hide a small change in settings.
  EXPECT_EQ(cv::norm(out.transformation_matrix, expected.transformation_matrix, cv::NORM_INF), 0.0);
  EXPECT_EQ(out.contour, expected.contour);
}
