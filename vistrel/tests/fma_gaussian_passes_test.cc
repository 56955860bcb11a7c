// The FMA passes against cv::sepFilter2D itself, bit for bit, on planes that reach every
// loop of both passes: the 64-wide blocks, the 8-wide vectors and the scalar tails along a
// row, the column blocks, and borders reflected many times over.
#include "enhancement/fma_gaussian_passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using vistrel::fma_gaussian_passes;
using vistrel::fma_gaussian_passes_available;

namespace {

struct PassCase {
  std::string name;
  friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
  int rows;
  int cols;
  int taps;
  double sigma;
};

class FmaGaussianPasses : public ::testing::TestWithParam<PassCase> {};

int differing_pixels(const cv::Mat& a, const cv::Mat& b) {
  int differing = 0;
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x) {
      differing += std::memcmp(a.ptr<float>(y) + x, b.ptr<float>(y) + x, sizeof(float)) != 0;
    }
  }
  return differing;
}

}  // namespace

TEST(FmaGaussianPassesAvailability, TakenWhereOpenCvFiltersWithAvx2) {
  // Where OpenCV's AVX2 kernels run, the passes must reproduce them; else the enhancement
  // silently falls back to the slow passes.
  if (!cv::checkHardwareSupport(CV_CPU_AVX2) || !cv::checkHardwareSupport(CV_CPU_FMA3)) {
    GTEST_SKIP() << "no AVX2 and FMA";
  }
  EXPECT_TRUE(fma_gaussian_passes_available());
}

TEST_P(FmaGaussianPasses, MatchSepFilter2D) {
  if (!fma_gaussian_passes_available()) GTEST_SKIP() << "the passes are not used here";
  const PassCase& c = GetParam();
  cv::Mat plane(c.rows, c.cols, CV_32FC1);
  cv::RNG rng(c.rows * 1000 + c.cols);
  rng.fill(plane, cv::RNG::UNIFORM, -300.0, 300.0);
  const cv::Mat kernel = cv::getGaussianKernel(c.taps, c.sigma, CV_64F);
  cv::Mat expected;
  cv::sepFilter2D(plane, expected, -1, kernel, kernel, cv::Point(-1, -1), 0.0,
                  cv::BORDER_REFLECT_101);
  cv::Mat work, blurred;
  fma_gaussian_passes(plane, kernel, work, blurred);
  ASSERT_EQ(blurred.size(), plane.size());
  ASSERT_EQ(blurred.type(), CV_32FC1);
  EXPECT_EQ(differing_pixels(expected, blurred), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Enhancement, FmaGaussianPasses,
    ::testing::Values(PassCase{"FullHd", 1080, 1920, 163, 25.0},
                      PassCase{"OnePixel", 1, 1, 163, 25.0}, PassCase{"OneRow", 1, 1327, 163, 25.0},
                      PassCase{"OneColumn", 300, 1, 163, 25.0},
                      PassCase{"TwoRows", 2, 200, 163, 25.0},
                      // 79 = 64 + 8 + 7: one of each loop along the row.
                      PassCase{"EveryRowLoop", 40, 79, 163, 25.0},
                      // One past a column block, many strips, each reaching past its edges.
                      PassCase{"PastAColumnBlock", 300, 129, 163, 25.0},
                      PassCase{"ShorterThanVector", 33, 7, 163, 25.0},
                      // A phone photo's working width: 62 past the last block of each pass.
                      PassCase{"PhoneWorkingWidth", 20, 1662, 163, 25.0},
                      PassCase{"KernelWiderThanPlane", 9, 31, 201, 40.0},
                      PassCase{"SmallestKernel", 50, 95, 7, 1.6}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.name; });

TEST(FmaGaussianPassesArguments, RejectWhatTheyDoNotFilter) {
  const cv::Mat floats(20, 20, CV_32FC1, cv::Scalar(1.0f));
  const cv::Mat kernel = cv::getGaussianKernel(9, 2.0, CV_64F);
  cv::Mat work, blurred;
  EXPECT_THROW(
      fma_gaussian_passes(cv::Mat(20, 20, CV_64FC1, cv::Scalar(1.0)), kernel, work, blurred),
      cv::Exception);
  EXPECT_THROW(fma_gaussian_passes(cv::Mat(20, 20, CV_32FC3), kernel, work, blurred),
               cv::Exception);
  EXPECT_THROW(fma_gaussian_passes(floats(cv::Rect(2, 2, 10, 10)), kernel, work, blurred),
               cv::Exception);
  EXPECT_THROW(fma_gaussian_passes(floats, cv::getGaussianKernel(5, 1.0, CV_64F), work, blurred),
               cv::Exception);
  EXPECT_THROW(fma_gaussian_passes(floats, cv::getGaussianKernel(8, 2.0, CV_64F), work, blurred),
               cv::Exception);
  EXPECT_THROW(fma_gaussian_passes(floats, cv::getGaussianKernel(9, 2.0, CV_32F), work, blurred),
               cv::Exception);
}
