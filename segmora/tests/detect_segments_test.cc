/*
 * Drives detect_segments from its argument checks to its output, mostly on small synthetic images
 * with known edges. Refusals are observed as text: entry_error turns the exception into its
 * message, and an empty string means the call went through. A scale that is not positive ends the
 * process instead, so it needs a death test. Where two calls must agree, same_segments compares
 * their results exactly; elsewhere the coordinates are held to expected values, to finiteness or
 * to the image bounds.
 */
#include "lsd/detect_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lsd_test_support.h"

namespace {

// Returns the message of a std::runtime_error, or an empty string when the call returns normally;
// the segments are dropped. An exception of another type passes through and fails the test.
std::string entry_error(const cv::Mat& image, const cv::Mat& gradnorm = cv::Mat(),
                        const cv::Mat& gradangle = cv::Mat(), double scale = 1.0) {
  try {
    detect_segments(image, scale, 0.6, 0.0, gradnorm, gradangle, false);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Rows from edge_row down are 200 and those above are 0, so the step lies between rows edge_row -
// 1 and edge_row.
cv::Mat step_edge(int cols, int rows, int edge_row) {
  cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(0));
  image.rowRange(edge_row, rows).setTo(200);
  return image;
}

// Order counts and there is no tolerance: the same segments listed in another order are unequal,
// and so is a list holding NaN compared with itself.
bool same_segments(const std::vector<cv::Vec4f>& a, const std::vector<cv::Vec4f>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

TEST(DetectSegments, UnusableMatricesThrow) {
  const cv::Mat image(10, 12, CV_8UC1, cv::Scalar(0));
  const struct {
    const char* name;
    cv::Mat image, gradnorm, gradangle;
    const char* message;
  } cases[] = {
      {"empty", cv::Mat(), {}, {}, "Error: Empty input image"},
      {"three channels",
       cv::Mat(10, 12, CV_8UC3),
       {},
       {},
       "Error: Input image must be CV_64F or CV_8U"},
      {"float", cv::Mat(10, 12, CV_32FC1), {}, {}, "Error: Input image must be CV_64F or CV_8U"},
      {"gradnorm narrower",
       image,
       cv::Mat(10, 11, CV_64FC1, 0.0),
       {},
       "Error: Gradnorm must match image dimensions and be CV_64F"},
      {"gradnorm float",
       image,
       cv::Mat(10, 12, CV_32FC1, 0.0),
       {},
       "Error: Gradnorm must match image dimensions and be CV_64F"},
      {"gradangle shorter",
       image,
       {},
       cv::Mat(9, 12, CV_64FC1, 0.0),
       "Error: Gradangle must match image dimensions and be CV_64F"},
  };
  // The field cases supply one field each, so a field's size and type are checked even when its
  // partner is missing and it would not be used.
  for (const auto& c : cases) {
    EXPECT_EQ(entry_error(c.image, c.gradnorm, c.gradangle), c.message) << c.name;
  }
}

TEST(DetectSegments, NonFiniteSuppliedFieldsAndOtherScalesAreRejected) {
  const cv::Mat image = step_edge(16, 16, 8);
  const cv::Mat norm(16, 16, CV_64FC1, 1.0);
  const cv::Mat angle(16, 16, CV_64FC1, ANGLE_UNDEFINED);
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    cv::Mat n = norm.clone();
    n.at<double>(3, 4) = v;
    // rfind with start position 0 can match only at the beginning, so this checks the prefix and
    // leaves the rest of the wording free.
    EXPECT_EQ(entry_error(image, n, angle).rfind("Error: Gradnorm", 0), 0u) << v;
    cv::Mat a = angle.clone();
    // The last element, so a scan that stops short of the final row or column is caught.
    a.at<double>(15, 15) = v;
    EXPECT_EQ(entry_error(image, norm, a).rfind("Error: Gradangle", 0), 0u) << v;
  }
  // ANGLE_UNDEFINED is an ordinary value.
  EXPECT_EQ(entry_error(image, norm, angle), "");
  const std::string scale_error = entry_error(image, norm, angle, 2.0);
  EXPECT_EQ(scale_error.rfind("Error: ", 0), 0u);
  EXPECT_NE(scale_error.find("scale 1.0"), std::string::npos);
  // One field alone is not used, at any scale: both come from the image.
  EXPECT_EQ(entry_error(image, cv::Mat(), angle, 0.5), "");
  EXPECT_EQ(entry_error(image, norm, cv::Mat(), 2.0), "");
}

// EXPECT_EXIT runs the call in a child process, which must end with code 1 and the expected
// message. This differs from scale 2.0 with both fields, which throws. NaN is among the values
// because every ordered comparison with it is false: a check written as scale <= 0 would let it
// through.
TEST(DetectSegmentsDeathTest, AScaleOutOfRangeWithFieldsEndsTheProcessAsWithout) {
  lsd_testing::use_threadsafe_death_tests();
  const cv::Mat image = step_edge(16, 16, 8);
  const cv::Mat norm(16, 16, CV_64FC1, 1.0);
  const cv::Mat angle(16, 16, CV_64FC1, ANGLE_UNDEFINED);
  for (const double scale : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EXIT(detect_segments(image, scale, 0.6, 0.0, norm, angle, false),
                testing::ExitedWithCode(1),
                lsd_testing::lsd_error("'scale' value must be positive."))
        << scale;
  }
}

// Supplied magnitudes under which a region has no rectangle fit (no positive weight, a
// subnormal one whose inertia underflows, sums that overflow), and grey levels whose own
// gradient overflows: the region is passed over, the process goes on.
struct UnfitWeightsCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  double magnitude;  // on the line row of the supplied field; 0 elsewhere
  double grey;       // bright side of the image's step
};

class DetectSegmentsUnfitWeights : public ::testing::TestWithParam<UnfitWeightsCase> {};

TEST_P(DetectSegmentsUnfitWeights, RegionIsPassedOver) {
  const UnfitWeightsCase& c = GetParam();
  cv::Mat image(24, 32, CV_64FC1, cv::Scalar(0.0));
  image.rowRange(12, 24).setTo(c.grey);
  cv::Mat norm(24, 32, CV_64FC1, cv::Scalar(0.0));
  norm.row(12).setTo(c.magnitude);
  // Defined everywhere, so zero-magnitude pixels join the regions too.
  const cv::Mat angle(24, 32, CV_64FC1, cv::Scalar(0.0));
  for (const bool nfa_on_image : {false, true}) {
    // The empty matrix makes the second pass derive both fields from the image. There the
    // magnitude plays no part and the grey level alone decides, which is how the 1e300 step
    // reaches the gradient computation.
    for (const cv::Mat& n : {norm, cv::Mat()}) {
      const std::vector<cv::Vec4f> segments =
          detect_segments(image, 1.0, 0.6, 0.0, n, n.empty() ? cv::Mat() : angle, nfa_on_image);
      // An empty list is accepted; returning at all is the main requirement, and whatever is
      // returned must be finite.
      for (const cv::Vec4f& s : segments) {
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(s[i]));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DetectSegments, DetectSegmentsUnfitWeights,
    ::testing::Values(
        UnfitWeightsCase{"Zero", 0.0, 200.0}, UnfitWeightsCase{"Negative", -1.0, 200.0},
        UnfitWeightsCase{"Subnormal", std::numeric_limits<double>::denorm_min(), 200.0},
        UnfitWeightsCase{"Huge", std::numeric_limits<double>::max(), 200.0},
        UnfitWeightsCase{"HugeGreyLevels", 1.0, 1e300},
        UnfitWeightsCase{"LargestGreyLevel", 1.0, std::numeric_limits<double>::max()}),
    [](const ::testing::TestParamInfo<UnfitWeightsCase>& info) { return info.param.name; });

TEST(DetectSegments, StepEdgeAndNonContinuousView) {
  const cv::Mat image = step_edge(100, 100, 5);
  const std::vector<cv::Vec4f> segments =
      detect_segments(image, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0][0], 1.0f, 1e-4);
  EXPECT_NEAR(segments[0][1], 5.0f, 1e-4);
  EXPECT_NEAR(segments[0][2], 99.0f, 1e-4);
  EXPECT_NEAR(segments[0][3], 5.0f, 1e-4);

  // The same pixels as a view into a wider matrix, 8-bit and 64-bit.
  cv::Mat wide(100, 130, CV_8UC1, cv::Scalar(255));
  // The 30 columns outside the view stay at 255, so reading rows with a stride of 100 instead of
  // 130 would bring foreign pixels in and change the segments.
  image.copyTo(wide(cv::Rect(20, 0, 100, 100)));
  const cv::Mat view = wide(cv::Rect(20, 0, 100, 100));
  ASSERT_FALSE(view.isContinuous());
  cv::Mat wide64;
  wide.convertTo(wide64, CV_64F);
  const cv::Mat before = wide64.clone();
  const cv::Mat view64 = wide64(cv::Rect(20, 0, 100, 100));
  for (const cv::Mat& m : {view, view64}) {
    EXPECT_TRUE(
        same_segments(detect_segments(m, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true), segments));
  }
  // The 64-bit view shares memory with wide64, so a maximum difference of 0 shows that detection
  // wrote neither into the view nor around it.
  EXPECT_EQ(cv::norm(wide64, before, cv::NORM_INF), 0.0);
}

TEST(DetectSegments, EightBitGreyLevelsAreReadAtTheirValue) {
  // Faint edges in texture, where the gradient threshold decides which pixels take part: the
  // 8-bit image and the same grey levels as 64-bit floats give the same segments.
  cv::Mat image(120, 160, CV_8UC1);
  cv::RNG rng(7);
  // The upper bound is exclusive, giving levels 100 to 119; the rectangle at 128 is therefore only
  // 9 to 28 levels brighter before the blur.
  rng.fill(image, cv::RNG::UNIFORM, 100, 120);
  cv::rectangle(image, cv::Rect(30, 25, 90, 60), cv::Scalar(128), cv::FILLED);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 1.0);
  cv::Mat image64;
  image.convertTo(image64, CV_64F);
  const std::vector<cv::Vec4f> segments =
      detect_segments(image, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true);
  EXPECT_FALSE(segments.empty());
  EXPECT_TRUE(
      same_segments(detect_segments(image64, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true), segments));
}

TEST(DetectSegments, EmptyGradnormComputesBothFields) {
  const cv::Mat image = step_edge(40, 40, 20);
  // Were these angles used, no pixel would have a direction; equal results on an image with a
  // clear step show that they are ignored.
  const cv::Mat angle(40, 40, CV_64FC1, ANGLE_UNDEFINED);
  EXPECT_TRUE(same_segments(detect_segments(image, 1.0, 0.6, 0.0, cv::Mat(), angle, false),
                            detect_segments(image, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), false)));
}

// Random small inputs for the sanitizer runs: every call either returns segments inside the
// image or throws for non-finite fields.
TEST(DetectSegments, RandomSmallInputs) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> size(1, 24);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    int cols = size(rng);
    int rows = size(rng);
    // One trial in ten is a single column and another a single row, where a pixel lacks neighbours
    // on two sides.
    if (trial % 10 == 0) cols = 1;
    if (trial % 10 == 1) rows = 1;
    cv::Mat image(rows, cols, CV_64FC1);
    const int kind = trial % 4;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        double v = 255.0 * unit(rng);
        if (kind == 0) v = 128.0;                     // uniform
        // With cols = 4, row 0 is all 0, row 1 turns 255 at x = 3 and row 2 at x = 2.
        if (kind == 1) v = (x + y < cols) ? 0 : 255;  // a diagonal edge
        image.at<double>(y, x) = v;
      }
    }
    cv::Mat norm;
    cv::Mat angle;
    const bool fields = trial % 3 != 0;
    bool non_finite = false;
    if (fields) {
      norm.create(rows, cols, CV_64FC1);
      angle.create(rows, cols, CV_64FC1);
      const double base = unit(rng) * 2 * M_PI;
      for (int i = 0; i < rows * cols; ++i) {
        norm.at<double>(i) = 0.1 + 10.0 * unit(rng);
        const double r = unit(rng);
        // About a fifth of the pixels have no direction, two fifths lie within 0.1 radian of a
        // common one so that regions can grow, and the rest are scattered. A base near 0 can give
        // slightly negative angles.
        angle.at<double>(i) = r < 0.2   ? ANGLE_UNDEFINED
                              : r < 0.6 ? base + 0.2 * (unit(rng) - 0.5)
                                        : 2 * M_PI * unit(rng);
      }
      // The middle element is spoiled: in trial 2 that of the angles, in trial 23 that of the
      // magnitudes.
      if (trial % 7 == 2) {
        const double special[] = {std::nan(""), INFINITY, -INFINITY};
        (trial % 2 ? norm : angle).at<double>(rows * cols / 2) = special[trial % 3];
        non_finite = true;
      }
    }
    for (bool on_image : {false, true}) {
      if (non_finite) {
        EXPECT_THROW(detect_segments(image, 1.0, 0.6, 0.0, norm, angle, on_image),
                     std::runtime_error);
        continue;
      }
      const std::vector<cv::Vec4f> segments =
          detect_segments(image, 1.0, 0.6, 0.0, norm, angle, on_image);
      for (const cv::Vec4f& s : segments) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::isfinite(s[i]));
        EXPECT_GE(s[0], -2.0f);
        EXPECT_LE(s[0], cols + 2.0f);
        EXPECT_GE(s[1], -2.0f);
        EXPECT_LE(s[1], rows + 2.0f);
      }
    }
    if (!fields) {
      // Scales from 0.5 up to 2.0 are tried only without fields, since supplying both restricts
      // the scale to 1.0.
      const double scale = 0.5 + 1.5 * unit(rng);
      EXPECT_NO_THROW(detect_segments(image, scale, 0.6, 0.0, cv::Mat(), cv::Mat(), false));
    }
  }
}

TEST(DetectSegments, RealPhotoGivesRepeatableSegmentsInsideTheImage) {
  const std::string path = std::string(SEGMORA_SHARED_DATA_DIR) + "/boards/000.jpg";
  const cv::Mat photo = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (photo.empty()) GTEST_SKIP() << "no sample photo at " << path;
  const std::vector<cv::Vec4f> first =
      detect_segments(photo, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(
      same_segments(first, detect_segments(photo, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true)));
  for (const cv::Vec4f& s : first) {
    // Either end may come first, so the smaller and larger coordinates are compared with the
    // bounds.
    EXPECT_GE(std::min(s[0], s[2]), -1.0f);
    EXPECT_LE(std::max(s[0], s[2]), photo.cols + 1.0f);
    EXPECT_GE(std::min(s[1], s[3]), -1.0f);
    EXPECT_LE(std::max(s[1], s[3]), photo.rows + 1.0f);
  }
}
