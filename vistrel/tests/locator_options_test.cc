/*
 * Runs the board locator on rendered scenes under different LocatorOptions and compares the
 * outcomes with each other rather than with stored results. One locator serves as the reference,
 * another has an option changed, and expect_same or a pixel tolerance says how far they may
 * differ. Option limits are checked at construction, before any photo is involved. The tests need
 * the network files on disk and are skipped without them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "board_locator/board_location_pipeline.h"
#include "rendered_scene.h"
#include "segmora/line_detector.h"
#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
#include "vistrel/locator_options.h"
#include "vistrel/transformation.h"

namespace {

// The default networks, built into the build tree.
const std::string kModels = VISTREL_DEFAULT_MODELS_DIR;

class LocatorOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no locator is constructed without its
    // networks. Only this one file is probed.
    if (!std::filesystem::exists(kModels + "/backbone.pt")) {
      GTEST_SKIP() << "no networks at " << kModels;
    }
  }
  static cv::Mat scene(const cv::Size& size) {
    testing_support::SceneOptions options;
    options.photo_size = size;
    // Multiplying before dividing matters in integer arithmetic, since 9 / 16 alone would be 0. An
    // 800 x 600 photo gets a board of 450 x 266.
    options.board_size = cv::Size(size.width * 9 / 16, size.height * 4 / 9);
    options.rotation_deg = 4.0f;
    options.perspective_x = 0.08f;
    return testing_support::render_board_scene(options).photo;
  }
};

// Demands bit-equal results: a NORM_INF of 0 means that no element differs. When neither result
// found a board, only the contours are compared. The ASSERT leaves this helper alone, so the
// calling test carries on after a mismatch in found.
void expect_same(const Transformation::StructOutput& a, const Transformation::StructOutput& b) {
  ASSERT_EQ(a.found, b.found);
  EXPECT_EQ(a.contour, b.contour);
  if (!a.found) return;
  EXPECT_EQ(cv::norm(a.transformation_matrix, b.transformation_matrix, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(a.unwarped_image, b.unwarped_image, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(a.contour_image, b.contour_image, cv::NORM_INF), 0.0);
}

}  // namespace

TEST_F(LocatorOptionsTest, DefaultOptionsAreTheLocatorOfTheModelDirectoryAlone) {
  const cv::Mat photo = scene({800, 600});
  Transformation plain(kModels);
  Transformation with_options(kModels, LocatorOptions());
  const auto expected = plain.get_transformation_from_photo(photo);
  // Without this, two locators that both found nothing would pass as equal.
  ASSERT_TRUE(expected.found);
  expect_same(with_options.get_transformation_from_photo(photo), expected);
  // locate gives the same record and the float corners the outline truncates.
  const Transformation::Location location = plain.locate(photo);
  expect_same(location.result, expected);
  ASSERT_EQ(location.corners.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // The cast drops the fraction, so a corner at 12.9 gives contour coordinate 12; rounding would
    // give 13 and fail.
    EXPECT_EQ(location.result.contour[i], cv::Point(static_cast<int>(location.corners[i].x),
                                                    static_cast<int>(location.corners[i].y)));
  }
  EXPECT_EQ(location.working_size, photo.size());
}

TEST_F(LocatorOptionsTest, FieldsValidationIsTheDetectorWithoutImageGradientValidation) {
  const cv::Mat photo = scene({800, 600});
  LocatorOptions options;
  options.validation = LocatorOptions::Validation::fields;
  Transformation locator(kModels, options);

  // Rebuilds the locator's steps by hand: contrast, enhancement, grey conversion, line detection,
  // then the board search on those lines. The constants and the RGB channel order have to match
  // what the locator uses internally, because the comparison below is exact.
  LineDetector::Config config;
  config.nfa_on_image_gradient = false;
  LineDetector detector(config, kModels);
  const cv::Mat enhanced =
      enhance_image(TransformationTestPeer::increase_contrast(locator, photo, 1.0f, 0.0f),
                    std::vector<float>{25.0f});
  cv::Mat grey;
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
  expect_same(locator.get_transformation_from_photo(photo),
              TransformationTestPeer::locate_board(locator, photo, detector.detect(grey)));
}

TEST_F(LocatorOptionsTest, AWorkingSizeGivesFullSizeResultsNearTheFullSizeSearch) {
  const cv::Mat photo = scene({1600, 1200});
  LocatorOptions options;
  // The longer side shrinks from 1600 to 800, a factor of 0.5, so the search runs on 800 x 600
  // while corners and images still come back at the photo's size.
  options.max_side = 800;
  options.refine_corners = true;
  Transformation shrinking(kModels, options);
  Transformation full(kModels);
  const Transformation::Location small = shrinking.locate(photo);
  const Transformation::Location large = full.locate(photo);
  ASSERT_TRUE(small.result.found);
  ASSERT_TRUE(large.result.found);
  EXPECT_EQ(small.working_size, cv::Size(800, 600));
  EXPECT_EQ(small.result.unwarped_image.size(), photo.size());
  EXPECT_EQ(small.result.contour_image.size(), photo.size());
  for (const bool refined : small.refined_sides) EXPECT_TRUE(refined);
  for (int i = 0; i < 4; ++i) {
    // The distance is in pixels of the full photo, where one working pixel spans two, so corners
    // may be off by less than one working pixel.
    EXPECT_LT(cv::norm(small.corners[i] - large.corners[i]), 2.0) << "corner " << i;
  }
  // The record is made from the refined corners as the search at full size makes it.
  vistrel::BoardChoice choice;
  choice.candidate = 0;
  choice.corners = small.corners;
  // Rectifying goes through the locator that has no working size, so the record may depend on the
  // corners and the photo but not on the shrinking.
  expect_same(small.result, vistrel::rectify_board(full, photo, choice, nullptr));
}

TEST_F(LocatorOptionsTest, AnUnusableWorkingSizeIsRefused) {
  for (const int max_side : {-1, 1, LocatorOptions::kMinMaxSide - 1}) {
    LocatorOptions options;
    options.max_side = max_side;
    EXPECT_THROW(Transformation(kModels, options), std::invalid_argument) << max_side;
  }
  LocatorOptions options;
  // The minimum itself is accepted, while one less was refused above.
  options.max_side = LocatorOptions::kMinMaxSide;
  EXPECT_NO_THROW(Transformation(kModels, options));
  for (const std::int64_t pixels :
       {std::int64_t{-1}, std::int64_t{1}, LocatorOptions::kMinWorkingPixels - 1}) {
    // A fresh options object leaves max_side at its default, so the exception can only come from
    // the pixel limit.
    LocatorOptions bounded;
    bounded.max_working_pixels = pixels;
    EXPECT_THROW(Transformation(kModels, bounded), std::invalid_argument) << pixels;
  }
  // max_side still holds its minimum here, so both limits are tried at their lowest values
  // together.
  options.max_working_pixels = LocatorOptions::kMinWorkingPixels;
  EXPECT_NO_THROW(Transformation(kModels, options));
}

TEST_F(LocatorOptionsTest, WithoutResultImagesOnlyTheImagesAreLeftOut) {
  const cv::Mat photo = scene({1600, 1200});
  LocatorOptions options;
  options.max_side = 800;
  options.refine_corners = true;
  Transformation with_images(kModels, options);
  // The first locator is already built and is run only after this change, yet must still return
  // images, so a locator has to keep its own copy of the options.
  options.result_images = false;
  Transformation without_images(kModels, options);
  const Transformation::Location full = with_images.locate(photo);
  const Transformation::Location lean = without_images.locate(photo);
  ASSERT_TRUE(full.result.found);
  ASSERT_TRUE(lean.result.found);
  // Exact equality, not a tolerance: leaving out the images must not alter the search, the
  // refinement or the matrix.
  EXPECT_EQ(lean.corners, full.corners);
  EXPECT_EQ(lean.result.contour, full.result.contour);
  EXPECT_EQ(
      cv::norm(lean.result.transformation_matrix, full.result.transformation_matrix, cv::NORM_INF),
      0.0);
  EXPECT_TRUE(lean.result.unwarped_image.empty());
  EXPECT_TRUE(lean.result.contour_image.empty());
  EXPECT_FALSE(full.result.unwarped_image.empty());
  EXPECT_FALSE(full.result.contour_image.empty());
}
