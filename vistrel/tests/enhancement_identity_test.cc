// The enhancement runs its steps on row strips in parallel; these tests hold it against the
// straightforward whole-image form, bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "enhancement/gaussian_filter_reference.h"
#include "enhancement/image_enhancement_reference.h"
#include "enhancement/row_strips.h"
#include "vistrel/enhancement.h"

using vistrel::enhance_image_reference;
using vistrel::gaussian_filter_reference;

namespace {

// The upper bound of 256 is exclusive: 8-bit images get 0 to 255, and float images get fractions
// as well. The caller's seed fixes the pixels, so a mismatch can be reproduced.
cv::Mat random_image(int rows, int cols, int type, uint64_t seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A photo-like image: smooth shading across the frame, a brighter block, and noise.
cv::Mat shaded_photo(int rows, int cols, uint64_t seed) {
  cv::Mat photo(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // Integer shading from 30 up to at most 30 + 149 + 39 = 218. In a 480 x 640 photo the pixel
      // at x = 320, y = 240 gets 30 + 75 + 20 = 125, stored as BGR (62, 125, 145).
      const int base = 30 + (150 * x) / std::max(1, cols) + (40 * y) / std::max(1, rows);
      photo.at<cv::Vec3b>(y, x) = cv::Vec3b(base / 2, base, std::min(255, base + 20));
    }
  }
  // With a single row, rows / 2 is 0, so the block has no area and only shading and noise remain.
  cv::rectangle(photo, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(40, 220, 90),
                -1);
  cv::Mat noise(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 25);
  // cv::add saturates: a red value of 238 plus the largest noise value, 24, becomes 255 instead of
  // wrapping round.
  cv::add(photo, noise, photo);
  return photo;
}

// Compares bits, not values: 0.0f and -0.0f differ, while NaNs with the same bits match. Checking
// size and type first keeps memcmp inside both matrices.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  // Counts pixel bytes only, since a view has unrelated bytes between its rows. elemSize covers
  // all channels: 130 columns of CV_32FC3 give 130 * 12 = 1560.
  const size_t row_bytes = a.cols * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0) return false;
  }
  return true;
}

struct BlurCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
  // raw bytes.
  friend void PrintTo(const BlurCase& c, std::ostream* os) { *os << c.name; }
  int rows;
  int cols;
  int type;
  // 0 leaves the size to be derived from sigma; a sigma of 25 gives the 163 taps, which reach 81
  // pixels to either side.
  int ksize;
  float sigma;
};

// The instantiation prefix names this suite Enhancement/GaussianFilterStrips. The plain TESTs can
// therefore use the bare name without mixing two fixture classes in one suite, which GoogleTest
// rejects.
class GaussianFilterStrips : public ::testing::TestWithParam<BlurCase> {};

}  // namespace

TEST_P(GaussianFilterStrips, MatchesOneCallOverTheWholePlane) {
  const BlurCase& c = GetParam();
  const cv::Mat image = random_image(c.rows, c.cols, c.type, 5);
  EXPECT_TRUE(identical(gaussian_filter(image, c.ksize, c.sigma),
                        gaussian_filter_reference(image, c.ksize, c.sigma)));
}

INSTANTIATE_TEST_SUITE_P(Enhancement, GaussianFilterStrips,
                         ::testing::Values(
                             // Planes smaller than the 163-tap kernel reflect many times over.
                             BlurCase{"OnePixel", 1, 1, CV_32FC1, 0, 25.0f},
                             BlurCase{"OneRow", 1, 300, CV_32FC1, 0, 25.0f},
                             BlurCase{"OneColumn", 300, 1, CV_32FC1, 0, 25.0f},
                             BlurCase{"SmallerThanKernel", 37, 53, CV_32FC1, 0, 25.0f},
                             BlurCase{"Vga", 480, 640, CV_32FC1, 0, 25.0f},
                             BlurCase{"OddSizes", 1081, 1279, CV_32FC1, 0, 25.0f},
                             BlurCase{"EvenKernel", 200, 150, CV_32FC1, 0, 15.0f},
                             BlurCase{"SmallEvenKernel", 37, 15, CV_32FC1, 0, 2.0f},
                             BlurCase{"SmallOddKernel", 37, 15, CV_32FC1, 0, 2.2f},
                             BlurCase{"ExplicitSmallKernel", 120, 90, CV_32FC1, 5, 1.2f},
                             BlurCase{"ThreeChannels", 100, 130, CV_32FC3, 0, 6.0f},
                             BlurCase{"Double", 140, 99, CV_64FC1, 0, 25.0f},
                             BlurCase{"EightBitKeepsOneCall", 140, 99, CV_8UC1, 0, 4.0f}),
                         [](const ::testing::TestParamInfo<BlurCase>& info) {
                           // This becomes part of the test's name, so it must be unique within the
                           // list and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// OpenCV filters with plain loops while its optimised code is off, and the blur must follow
// it there too, also after it was first called (and checked) with the optimised code on.
TEST(GaussianFilterStrips, FollowsOpenCvWithItsOptimisedCodeOff) {
  const cv::Mat image = random_image(120, 211, CV_32FC1, 11);
  // The test needs to start with optimised code on, otherwise the first comparison would not
  // exercise the switch from on to off.
  ASSERT_TRUE(cv::useOptimized());
  ASSERT_TRUE(
      identical(gaussian_filter(image, 0, 25.0f), gaussian_filter_reference(image, 0, 25.0f)));
  cv::setUseOptimized(false);
  // The switch is process-wide, so the result is kept and reported only after the setting is
  // restored for later tests.
  const bool off_matches =
      identical(gaussian_filter(image, 0, 25.0f), gaussian_filter_reference(image, 0, 25.0f));
  cv::setUseOptimized(true);
  EXPECT_TRUE(off_matches);
  EXPECT_TRUE(
      identical(gaussian_filter(image, 0, 25.0f), gaussian_filter_reference(image, 0, 25.0f)));
}

TEST(GaussianFilterStrips, ViewReadsTheMatrixAroundIt) {
  const cv::Mat whole = random_image(300, 260, CV_32FC1, 9);
  // The margins around the view are 40 left, 70 right, 50 above and 80 below, all less than the
  // kernel's reach of 81. Each side thus draws on real neighbours and on pixels reflected at the
  // outer matrix's border.
  const cv::Mat view = whole(cv::Rect(40, 50, 150, 170));
  EXPECT_TRUE(
      identical(gaussian_filter(view, 0, 25.0f), gaussian_filter_reference(view, 0, 25.0f)));
}

namespace {

struct EnhanceCase {
  std::string name;
  friend void PrintTo(const EnhanceCase& c, std::ostream* os) { *os << c.name; }
  int rows;
  int cols;
  std::vector<float> sigmas;
  bool noise;
};

class EnhanceImageStrips : public ::testing::TestWithParam<EnhanceCase> {};

}  // namespace

TEST_P(EnhanceImageStrips, MatchesTheWholeImageForm) {
  const EnhanceCase& c = GetParam();
  // Noise makes neighbouring pixels independent, while the shaded photo has smooth areas and block
  // edges. Both forms receive the same photo.
  const cv::Mat photo =
      c.noise ? random_image(c.rows, c.cols, CV_8UC3, 21) : shaded_photo(c.rows, c.cols, 21);
  EXPECT_TRUE(identical(enhance_image(photo, c.sigmas), enhance_image_reference(photo, c.sigmas)));
}

INSTANTIATE_TEST_SUITE_P(
    Enhancement, EnhanceImageStrips,
    ::testing::Values(EnhanceCase{"OnePixel", 1, 1, {25.0f}, true},
                      EnhanceCase{"OneRow", 1, 333, {25.0f}, false},
                      EnhanceCase{"Vga", 480, 640, {25.0f}, false},
                      EnhanceCase{"VgaNoise", 480, 640, {25.0f}, true},
                      // An odd width puts strip ends mid-row and leaves a scalar tail.
                      EnhanceCase{"OddWidthManyStrips", 2100, 333, {25.0f}, false},
                      EnhanceCase{"Portrait", 1280, 720, {25.0f}, false},
                      EnhanceCase{"ThreeScales", 300, 410, {25.0f, 3.0f, 80.0f}, false}),
    [](const ::testing::TestParamInfo<EnhanceCase>& info) { return info.param.name; });

TEST(EnhanceImageStrips, UniformPhotoKeepsTheUnbalancedRetinex) {
  // Equal retinex values normalise to 0 and leave the balance without a stretch.
  const cv::Mat photo(200, 256, CV_8UC3, cv::Scalar(10, 100, 200));
  EXPECT_TRUE(identical(enhance_image(photo, {25.0f}), enhance_image_reference(photo, {25.0f})));
}

TEST(EnhanceImageStrips, ViewOfALargerPhoto) {
  const cv::Mat whole = shaded_photo(400, 500, 3);
  // The view uses 257 * 3 = 771 bytes of each 1500-byte row, so code that took the rows as
  // contiguous would read the wrong pixels.
  const cv::Mat view = whole(cv::Rect(31, 17, 257, 300));
  EXPECT_TRUE(identical(enhance_image(view, {25.0f}), enhance_image_reference(view, {25.0f})));
}

TEST(RowStrips, CoverEveryRowOnceUpToTheLargestRowCount) {
  struct Case {
    int rows;
    int cols;
  };
  // No image is allocated, so huge row counts cost only the callbacks. Near INT_MAX, a strip end
  // computed in int as start plus length could overflow.
  const Case cases[] = {{1, 1}, {7, 3}, {1000, 65537}, {INT_MAX, 1}, {INT_MAX - 5, 3}};
  for (const Case& c : cases) {
    // Strips may run on several threads, hence the atomics. The 64-bit sum can also hold a total
    // above INT_MAX if strips overlap.
    std::atomic<int64_t> covered{0};
    std::atomic<bool> in_bounds{true};
    for_each_row_strip(c.rows, c.cols, [&](int r0, int r1) {
      // An empty or reversed strip counts as out of bounds too. The flag is checked once the loop
      // is over, outside the worker threads.
      if (r0 < 0 || r1 <= r0 || r1 > c.rows) in_bounds = false;
      covered += r1 - r0;
    });
    EXPECT_EQ(covered.load(), c.rows) << c.rows << " x " << c.cols;
    EXPECT_TRUE(in_bounds.load()) << c.rows << " x " << c.cols;
  }
}
