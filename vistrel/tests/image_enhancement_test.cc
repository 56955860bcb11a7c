#include "vistrel/enhancement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "transformation_fixture.h"

namespace {

cv::Mat random_image(int rows, int cols, int type, uint64_t seed = 11) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

double max_abs_diff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// Parameter records print as their case name.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct ContrastCase {
  std::string name;
  friend void PrintTo(const ContrastCase& c, std::ostream* os) { *os << c.name; }
  float alpha;
  float beta;
  uchar value;
  uchar expected;
};

// increase_contrast is a member; a Transformation needs a detector to exist.
class IncreaseContrast : public WithTransformation<::testing::TestWithParam<ContrastCase>> {};

}  // namespace

TEST_P(IncreaseContrast, MapsEveryValueToItsRoundedSaturatedAbsolute) {
  const ContrastCase& c = GetParam();
  const cv::Mat image(3, 4, CV_8UC3, cv::Scalar::all(c.value));
  const cv::Mat result = P::increase_contrast(*t_, image, c.alpha, c.beta);
  ASSERT_EQ(result.type(), CV_8UC3);
  ASSERT_EQ(result.size(), image.size());
  EXPECT_EQ(max_abs_diff(result, cv::Mat(3, 4, CV_8UC3, cv::Scalar::all(c.expected))), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Enhancement, IncreaseContrast,
                         ::testing::Values(ContrastCase{"IdentityKeeps200", 1, 0, 200, 200},
                                           ContrastCase{"IdentityKeeps0", 1, 0, 0, 0},
                                           ContrastCase{"NegatedKeeps200", -1, 0, 200, 200},
                                           ContrastCase{"DoubledSaturates", 2, 0, 200, 255},
                                           ContrastCase{"Doubled", 2, 0, 100, 200},
                                           ContrastCase{"OffsetBelowZeroFolds", 1, -50, 20, 30},
                                           ContrastCase{"Rounds", 0.3f, 0, 100, 30}),
                         case_name<ContrastCase>);

TEST(IncreaseContrastCopy, PipelineSettingsCopyThePhoto) {
  testing_support::TempDir dir;
  testing_support::write_flat_model_dir(dir.path());
  Transformation t(dir.path());
  const cv::Mat photo = random_image(30, 40, CV_8UC3);
  const cv::Mat result = P::increase_contrast(t, photo, 1.0f, 0.0f);
  EXPECT_EQ(max_abs_diff(result, photo), 0.0);
  EXPECT_NE(result.data, photo.data);
}

namespace {

struct KernelCase {
  std::string name;
  friend void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }
  int ksize;
  float sigma;
  int before;  // taps before the anchor (ksize - 1 - ksize / 2)
  int after;   // taps after it (ksize / 2)
};

class GaussianKernelSize : public ::testing::TestWithParam<KernelCase> {};

}  // namespace

// The response to a single bright pixel spans exactly the kernel: its extent shows the size
// actually used.
TEST_P(GaussianKernelSize, ImpulseResponseSpansTheKernel) {
  const KernelCase& c = GetParam();
  constexpr int kSide = 201, kCentre = 100;
  cv::Mat impulse = cv::Mat::zeros(kSide, kSide, CV_32F);
  impulse.at<float>(kCentre, kCentre) = 1000.0f;

  const cv::Mat blurred = gaussian_filter(impulse, c.ksize, c.sigma);
  ASSERT_EQ(blurred.type(), CV_32F);
  std::vector<cv::Point> support;
  cv::findNonZero(blurred, support);
  const cv::Rect extent = cv::boundingRect(support);
  EXPECT_EQ(extent, cv::Rect(kCentre - c.before, kCentre - c.before, c.before + c.after + 1,
                             c.before + c.after + 1));
  EXPECT_NEAR(cv::sum(blurred)[0], 1000.0, 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Enhancement, GaussianKernelSize,
                         ::testing::Values(
                             // (25 - 0.8) / 0.15 + 2 = 163.3 -> 163.
                             KernelCase{"Sigma25Derived163", 0, 25.0f, 81, 81},
                             // (15 - 0.8) / 0.15 + 2 = 96.7 -> 96, even and used as is.
                             KernelCase{"Sigma15DerivedEven96", 0, 15.0f, 47, 48},
                             KernelCase{"ExplicitSizeSkipsTheRule", 5, 25.0f, 2, 2},
                             // 1.33 -> 1; 0.0 and -1.0 fall back to the smallest size, 1.
                             KernelCase{"Sigma07Derived1", 0, 0.7f, 0, 0},
                             KernelCase{"Sigma05FallsBackTo1", 0, 0.5f, 0, 0},
                             KernelCase{"Sigma03FallsBackTo1", 0, 0.3f, 0, 0},
                             // Far below any int: still size 1, not an undefined conversion.
                             KernelCase{"HugeNegativeSigmaFallsBackTo1", 0, -1e30f, 0, 0},
                             KernelCase{"MinusInfinityFallsBackTo1", 0,
                                        -std::numeric_limits<float>::infinity(), 0, 0}),
                         case_name<KernelCase>);

TEST(GaussianFilter, SizeOneIsTheIdentityAndDepthIsKept) {
  const cv::Mat bytes = random_image(20, 30, CV_8U);
  const cv::Mat same = gaussian_filter(bytes, 0, 0.5f);
  ASSERT_EQ(same.type(), CV_8U);
  EXPECT_EQ(max_abs_diff(same, bytes), 0.0);
  EXPECT_EQ(gaussian_filter(bytes, 7, 1.5f).type(), CV_8U);
}

TEST(GaussianFilter, SigmaWithoutAUsableSizeIsRejected) {
  const cv::Mat image = random_image(8, 8, CV_32F);
  EXPECT_THROW(gaussian_filter(image, 0, std::nanf("")), cv::Exception);
  EXPECT_THROW(gaussian_filter(image, 0, 1e9f), cv::Exception);
}

TEST(GaussianFilter, SeparablePassesMatchTheFull2DFilter) {
  const cv::Mat image = random_image(37, 29, CV_32F);
  // Sizes up to one larger than the image, where the border reflects more than once.
  for (const auto& [ksize, sigma] :
       std::vector<std::pair<int, float>>{{9, 2.0f}, {0, 5.0f}, {0, 25.0f}}) {
    const cv::Mat separable = gaussian_filter(image, ksize, sigma);
    const int size = ksize != 0 ? ksize : static_cast<int>((sigma - 0.8f) / 0.15f + 2.0f);
    const cv::Mat k = cv::getGaussianKernel(size, sigma, CV_64F);
    cv::Mat full;
    cv::filter2D(image, full, -1, k * k.t(), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    EXPECT_LE(max_abs_diff(separable, full), 1e-3) << "ksize " << size;
  }
}

TEST(SingleScaleRetinex, ConstantIntensityGivesTheLogRatioToItsSuccessor) {
  // The surround of a constant c is c + 1, so the result is log10(c / (c + 1)).
  for (const float c : {1.0f, 9.0f, 200.0f}) {
    const cv::Mat intensity(12, 15, CV_32F, cv::Scalar(c));
    const cv::Mat retinex = single_scale_retinex(intensity, 2.0f);
    ASSERT_EQ(retinex.type(), CV_32F);
    double lo = 0, hi = 0;
    cv::minMaxLoc(retinex, &lo, &hi);
    const double expected = std::log10(c / (c + 1.0));
    EXPECT_NEAR(lo, expected, 1e-5) << c;
    EXPECT_NEAR(hi, expected, 1e-5) << c;
  }
}

TEST(MultiScaleRetinex, StretchesToTheFullByteRange) {
  cv::Mat intensity = random_image(40, 50, CV_32F);
  intensity += 1;
  const cv::Mat retinex = multi_scale_retinex(intensity, {3.0f, 10.0f});
  ASSERT_EQ(retinex.type(), CV_8UC1);
  ASSERT_EQ(retinex.size(), intensity.size());
  double lo = 0, hi = 0;
  cv::minMaxLoc(retinex, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 255.0);
}

TEST(MultiScaleRetinex, FlatRetinexNormalisesToZeroAndStaysAfterBalance) {
  // A single-pixel image has no surroundings: every retinex value is equal.
  const cv::Mat intensity(1, 1, CV_32F, cv::Scalar(120.0f));
  const cv::Mat retinex = multi_scale_retinex(intensity, {25.0f});
  ASSERT_EQ(retinex.type(), CV_8UC1);
  EXPECT_EQ(retinex.at<uchar>(0, 0), 0);
  EXPECT_EQ(color_balance(retinex).at<uchar>(0, 0), 0);
}

namespace {

cv::Mat ramp_40_to_60() {
  // Each value 40 ... 60 in one column of ten pixels: 210 pixels, thresholds 2.1 and 207.9.
  cv::Mat plane(10, 21, CV_8U);
  for (int x = 0; x < plane.cols; ++x) plane.col(x).setTo(40 + x);
  return plane;
}

}  // namespace

TEST(ColorBalance, StretchesBetweenTheOnePercentPoints) {
  const cv::Mat balanced = color_balance(ramp_40_to_60());
  ASSERT_EQ(balanced.type(), CV_8U);
  // (v - 40) * 255 / 20, rounded half away from zero: 127.5 -> 128, 63.75 -> 64.
  EXPECT_EQ(balanced.at<uchar>(0, 0), 0);
  EXPECT_EQ(balanced.at<uchar>(0, 5), 64);
  EXPECT_EQ(balanced.at<uchar>(0, 10), 128);
  EXPECT_EQ(balanced.at<uchar>(0, 20), 255);
}

TEST(ColorBalance, TiesRoundHalfAwayFromZero) {
  // 100 pixels at 0, 100 at 102 and one at each of 1 ... 101: 301 pixels, low 0, high 102.
  // 1 * 255 / 102 = 2.5 exactly, which rounds to 3 (half to even would give 2).
  cv::Mat plane(1, 301, CV_8U);
  plane.colRange(0, 100).setTo(0);
  plane.colRange(100, 200).setTo(102);
  for (int v = 1; v <= 101; ++v) plane.at<uchar>(0, 199 + v) = static_cast<uchar>(v);
  const cv::Mat balanced = color_balance(plane);
  EXPECT_EQ(balanced.at<uchar>(0, 200), 3);    // 1 -> 2.5
  EXPECT_EQ(balanced.at<uchar>(0, 202), 8);    // 3 -> 7.5
  EXPECT_EQ(balanced.at<uchar>(0, 250), 128);  // 51 -> 127.5
  EXPECT_EQ(balanced.at<uchar>(0, 150), 255);
}

TEST(ColorBalance, ValuesOutsideTheStretchSaturate) {
  // 10 000 pixels, thresholds 100 and 9900: 50 pixels at 10 and 50 at 250 pull neither
  // threshold, so 40 and 60 bound the stretch and the outliers saturate.
  cv::Mat plane(100, 100, CV_8U);
  cv::RNG rng(3);
  rng.fill(plane, cv::RNG::UNIFORM, 40, 61);
  cv::Mat flat = plane.reshape(1, 1);
  flat.colRange(0, 50).setTo(10);
  flat.colRange(9950, 10000).setTo(250);
  const cv::Mat balanced = color_balance(plane);
  EXPECT_EQ(balanced.at<uchar>(0, 0), 0);
  EXPECT_EQ(balanced.at<uchar>(99, 99), 255);
  for (int v = 40; v <= 60; v += 5) {
    const cv::Mat mask = plane == v;
    ASSERT_GT(cv::countNonZero(mask), 0);
    double lo = 0, hi = 0;
    cv::minMaxLoc(balanced, &lo, &hi, nullptr, nullptr, mask);
    // (v - 40) * 255 / 20 rounded half away from zero.
    const double expected = std::floor((v - 40) * 255.0 / 20 + 0.5);
    EXPECT_EQ(lo, expected) << v;
    EXPECT_EQ(hi, expected) << v;
  }
}

namespace {

struct LowThresholdCase {
  std::string name;
  friend void PrintTo(const LowThresholdCase& c, std::ostream* os) { *os << c.name; }
  int zeros;     // pixels at 0 among 10 000; the rest are 200
  uchar mapped;  // what 200 becomes
};

class ColorBalanceLow : public ::testing::TestWithParam<LowThresholdCase> {};

}  // namespace

// Low threshold 100 pixels, high 9900: the zeros set low = 0 once they reach 100 (the
// comparison includes equality); below that low = high = 200 and the plane is kept.
TEST_P(ColorBalanceLow, ZerosReachTheLowThreshold) {
  const LowThresholdCase& c = GetParam();
  cv::Mat plane(100, 100, CV_8U, cv::Scalar(200));
  plane.reshape(1, 1).colRange(0, c.zeros).setTo(0);
  const cv::Mat balanced = color_balance(plane);
  EXPECT_EQ(balanced.at<uchar>(99, 99), c.mapped);
  EXPECT_EQ(balanced.at<uchar>(0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Enhancement, ColorBalanceLow,
                         ::testing::Values(LowThresholdCase{"Zeros50Kept", 50, 200},
                                           LowThresholdCase{"Zeros99Kept", 99, 200},
                                           LowThresholdCase{"Zeros100Stretched", 100, 255},
                                           LowThresholdCase{"Zeros150Stretched", 150, 255}),
                         case_name<LowThresholdCase>);

TEST(ColorBalance, ThePlaneUpToTheHighThresholdSetsTheTop) {
  // 10 000 pixels at 50, but for `bright` at 200. The high threshold is 9 900 pixels: once the
  // pixels at 50 reach it (the comparison includes equality) high = low = 50 and the plane is
  // kept; one pixel short, the top is 200 and the plane is stretched from 50 to 200.
  const struct {
    int bright;
    uchar mapped;  // what 200 becomes
  } cases[] = {{100, 200}, {101, 255}, {150, 255}};
  for (const auto& c : cases) {
    cv::Mat plane(100, 100, CV_8U, cv::Scalar(50));
    plane.reshape(1, 1).colRange(10000 - c.bright, 10000).setTo(200);
    const cv::Mat balanced = color_balance(plane);
    EXPECT_EQ(balanced.at<uchar>(99, 99), c.mapped) << c.bright;
    EXPECT_EQ(balanced.at<uchar>(0, 0), c.mapped == 255 ? 0 : 50) << c.bright;
  }
}

TEST(ColorBalance, EachOfThreePlanesHasItsOwnStretch) {
  const cv::Mat ramp = ramp_40_to_60();
  const cv::Mat flat(ramp.size(), CV_8U, cv::Scalar(77));
  const cv::Mat zero = cv::Mat::zeros(ramp.size(), CV_8U);
  cv::Mat image;
  cv::merge(std::vector<cv::Mat>{flat, ramp, zero}, image);

  const cv::Mat balanced = color_balance(image);
  ASSERT_EQ(balanced.type(), CV_8UC3);
  std::vector<cv::Mat> planes;
  cv::split(balanced, planes);
  EXPECT_EQ(max_abs_diff(planes[0], flat), 0.0);
  EXPECT_EQ(max_abs_diff(planes[1], color_balance(ramp)), 0.0);
  EXPECT_EQ(max_abs_diff(planes[2], zero), 0.0);
}

namespace {

struct RejectCase {
  std::string name;
  friend void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
  cv::Mat image;
  std::vector<float> sigmas;
};

class EnhanceImageRejects : public ::testing::TestWithParam<RejectCase> {};

}  // namespace

TEST_P(EnhanceImageRejects, InputItCannotTake) {
  EXPECT_THROW(enhance_image(GetParam().image, GetParam().sigmas), cv::Exception);
}

INSTANTIATE_TEST_SUITE_P(
    Enhancement, EnhanceImageRejects,
    ::testing::Values(
        RejectCase{"Empty", cv::Mat(), {25.0f}},
        RejectCase{"EmptyColour", cv::Mat(0, 5, CV_8UC3), {25.0f}},
        RejectCase{"Grey", cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), {25.0f}},
        RejectCase{"FourChannels", cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(9)), {25.0f}},
        RejectCase{"Float", cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(9)), {25.0f}},
        RejectCase{"SixteenBit", cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(9)), {25.0f}},
        RejectCase{"NoSigmas", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), {}}),
    case_name<RejectCase>);

TEST(EnhanceImage, KeepsSizeTypeAndChannelOrder) {
  const cv::Mat photo = random_image(70, 90, CV_8UC3);
  const cv::Mat enhanced = enhance_image(photo, {25.0f});
  ASSERT_EQ(enhanced.type(), CV_8UC3);
  ASSERT_EQ(enhanced.size(), photo.size());
  // Intensity and brightest channel do not depend on the channel order, so swapping the
  // input's channels swaps the output's, exactly.
  cv::Mat swapped, enhanced_swapped, swapped_back;
  cv::cvtColor(photo, swapped, cv::COLOR_BGR2RGB);
  cv::cvtColor(enhance_image(swapped, {25.0f}), swapped_back, cv::COLOR_RGB2BGR);
  EXPECT_EQ(max_abs_diff(swapped_back, enhanced), 0.0);
}

TEST(EnhanceImage, OneGainPerPixelKeepsZeroChannels) {
  cv::Mat photo = random_image(40, 50, CV_8UC3, 5);
  photo.at<cv::Vec3b>(10, 10) = cv::Vec3b(0, 0, 0);
  photo.at<cv::Vec3b>(20, 30) = cv::Vec3b(0, 0, 200);
  photo.at<cv::Vec3b>(30, 5) = cv::Vec3b(0, 200, 0);
  const cv::Mat enhanced = enhance_image(photo, {5.0f, 25.0f});
  EXPECT_EQ(enhanced.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(enhanced.at<cv::Vec3b>(20, 30)[0], 0);
  EXPECT_EQ(enhanced.at<cv::Vec3b>(20, 30)[1], 0);
  EXPECT_EQ(enhanced.at<cv::Vec3b>(30, 5)[0], 0);
  EXPECT_EQ(enhanced.at<cv::Vec3b>(30, 5)[2], 0);
}

TEST(EnhanceImage, GainFollowsTheBalancedRetinex) {
  // Pixel by pixel: out_c = round(min(256 / (max + 1), C / I) * F_c), clipped to 0 ... 255,
  // with C the balanced retinex of the intensity I.
  const cv::Mat photo = random_image(30, 40, CV_8UC3, 9);
  const std::vector<float> sigmas{4.0f};
  const cv::Mat enhanced = enhance_image(photo, sigmas);

  cv::Mat intensity(photo.size(), CV_32F);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const cv::Vec3b p = photo.at<cv::Vec3b>(y, x);
      intensity.at<float>(y, x) = (float(p[0]) + float(p[1]) + float(p[2])) / 3.0f + 1.0f;
    }
  const cv::Mat balanced = color_balance(multi_scale_retinex(intensity, sigmas));
  int mismatches = 0;
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const cv::Vec3b p = photo.at<cv::Vec3b>(y, x);
      const float brightest = std::max({float(p[0]), float(p[1]), float(p[2])}) + 1.0f;
      const float gain =
          std::min(256.0f / brightest, float(balanced.at<uchar>(y, x)) / intensity.at<float>(y, x));
      for (int c = 0; c < 3; ++c) {
        const float value = std::min(std::max(gain * float(p[c]), 0.0f), 255.0f);
        if (enhanced.at<cv::Vec3b>(y, x)[c] != cvRound(value)) ++mismatches;
      }
    }
  EXPECT_EQ(mismatches, 0);
}
