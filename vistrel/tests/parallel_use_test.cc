// Independent Transformation objects on separate threads give exactly what one object gives
// photo after photo. Run under ThreadSanitizer (VISTREL_SANITIZE=thread) it also shows that
// the calls share no unsynchronised state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "rendered_scene.h"
#include "vistrel/transformation.h"

namespace {

const std::string kDefaultModels = VISTREL_DEFAULT_MODELS_DIR;
constexpr int kThreads = 4;
// A multiple of kThreads, so each thread handles two photos and its object is used again after a
// first call.
constexpr int kPhotos = 8;

// The settings depend only on i. Rotation runs from -4 to 3 degrees, and background and content
// alternate at different rates, so photos 0 to 3 cover the four pairings of the two and photos 4
// to 7 repeat them with larger boards.
std::vector<cv::Mat> rendered_photos() {
  std::vector<cv::Mat> photos;
  for (int i = 0; i < kPhotos; ++i) {
    testing_support::SceneOptions options;
    options.photo_size = cv::Size(480, 360);
    options.board_size = cv::Size(260 + 10 * i, 120 + 6 * i);
    options.rotation_deg = static_cast<float>(i - 4);
    options.perspective_x = 0.02f * static_cast<float>(i % 3);
    options.background = i % 2 ? testing_support::SceneBackground::kTextured
                               : testing_support::SceneBackground::kPlain;
    options.content =
        i % 4 < 2 ? testing_support::BoardContent::kDigits : testing_support::BoardContent::kEmpty;
    options.seed = static_cast<std::uint32_t>(i + 1);
    photos.push_back(testing_support::render_board_scene(options).photo);
  }
  return photos;
}

// Two empty images count as equal, one empty image against a filled one does not. Size and type
// are compared first because cv::norm throws when they differ.
bool same_image(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

TEST(ParallelUse, FourObjectsOnFourThreadsMatchASequentialRun) {
  if (!std::filesystem::exists(kDefaultModels + "/backbone.pt")) {
    GTEST_SKIP() << "no default networks at " << kDefaultModels
                 << " (the build's default_networks target copies them there)";
  }
  const std::vector<cv::Mat> photos = rendered_photos();

  std::vector<Transformation::StructOutput> sequential;
  {
    Transformation locator(kDefaultModels);
    for (const cv::Mat& photo : photos)
      sequential.push_back(locator.get_transformation_from_photo(photo));
  }

  std::vector<std::unique_ptr<Transformation>> locators;
  for (int k = 0; k < kThreads; ++k)
    locators.push_back(std::make_unique<Transformation>(kDefaultModels));
  // Sized before the threads start: each thread assigns only to its own elements, so the vector is
  // never reallocated and needs no lock.
  std::vector<Transformation::StructOutput> parallel(photos.size());
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // k is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, k] {
      // Thread 1 takes photos 1 and 5, thread 3 takes 3 and 7, so no index is shared.
      for (size_t i = k; i < photos.size(); i += kThreads) {
        parallel[i] = locators[k]->get_transformation_from_photo(photos[i]);
      }
    });
  }
  // The joins must come before the comparison, which reads what the threads wrote.
  for (std::thread& t : threads) t.join();

  int found = 0;
  for (size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE("photo " + std::to_string(i));
    EXPECT_EQ(parallel[i].found, sequential[i].found);
    EXPECT_EQ(parallel[i].contour, sequential[i].contour);
    EXPECT_TRUE(same_image(parallel[i].transformation_matrix, sequential[i].transformation_matrix));
    EXPECT_TRUE(same_image(parallel[i].unwarped_image, sequential[i].unwarped_image));
    EXPECT_TRUE(same_image(parallel[i].contour_image, sequential[i].contour_image));
    found += sequential[i].found ? 1 : 0;
  }
  // The comparison means something only if boards were located.
  EXPECT_GE(found, kPhotos / 2);
}
