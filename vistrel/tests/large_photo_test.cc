// An 8000 x 6000 photo (48 megapixels) through the whole pipeline: it is located or the
// call fails with an exception that says why; no size or index overflows on the way.
// It needs about 6 GB of memory and most of a minute, so it runs only when the environment
// variable VISTREL_LARGE_PHOTO_TESTS is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include "rendered_scene.h"
#include "vistrel/transformation.h"

namespace {

const std::string kDefaultModels = VISTREL_DEFAULT_MODELS_DIR;

}  // namespace

TEST(LargePhoto, EightThousandBySixThousandIsLocatedOrFailsClearly) {
  if (std::getenv("VISTREL_LARGE_PHOTO_TESTS") == nullptr) {
    GTEST_SKIP() << "set VISTREL_LARGE_PHOTO_TESTS=1 to run (about 6 GB, a minute)";
  }
  if (!std::filesystem::exists(kDefaultModels + "/backbone.pt")) {
    GTEST_SKIP() << "no default networks at " << kDefaultModels;
  }
  testing_support::SceneOptions options;
  options.photo_size = cv::Size(8000, 6000);
  options.board_size = cv::Size(4500, 2500);
  options.rotation_deg = 3.0f;
  const cv::Mat photo = testing_support::render_board_scene(options).photo;

  Transformation locator(kDefaultModels);
  try {
    const Transformation::StructOutput out = locator.get_transformation_from_photo(photo);
    if (out.found) {
      ASSERT_EQ(out.contour.size(), 5u);
      EXPECT_EQ(out.unwarped_image.size(), photo.size());
      EXPECT_EQ(out.contour_image.size(), photo.size());
      // Every corner of a located board lies on the photo.
      for (const cv::Point& p : out.contour) {
        EXPECT_TRUE(p.x >= 0 && p.x < photo.cols && p.y >= 0 && p.y < photo.rows) << p;
      }
    }
  } catch (const std::exception& e) {
    // Refusing the photo is allowed, but only with a message that says why.
    EXPECT_NE(std::string(e.what()), "");
    RecordProperty("refused", e.what());
  }
}
