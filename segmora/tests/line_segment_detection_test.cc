/*
 * Runs the line segment detector on small synthetic images with known edges and compares the
 * segments, scores and fatal errors with exact expectations. The detect helper fixes the
 * smoothing, quantisation and angle settings, copies the detector's flat output into Tuple values
 * and frees it, so most tests deal in plain vectors. The death test calls the detector directly,
 * because it varies the very settings that detect holds fixed.
 */
#include "lsd/line_segment_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "lsd/angle_undefined.h"
#include "lsd_test_support.h"

using lsd_testing::lsd_error;
using lsd_testing::use_threadsafe_death_tests;

namespace {

// The fields follow the order of the seven doubles per segment in the detector's output, because
// detect fills them by position.
struct Tuple {
  double x1, y1, x2, y2, width, p, log_nfa;
};

// Density and score thresholds stand in the opposite order here and in the detector call below;
// both are doubles, so a mix-up would compile.
std::vector<Tuple> detect(const std::vector<double>& image, int cols, int rows, double scale = 1.0,
                          bool nfa_on_image_gradient = false, const double* gradnorm = nullptr,
                          const double* gradangle = nullptr, double density_th = 0.0,
                          double min_log_nfa = 0.0) {
  int count = -1;
  double* out =
      line_segment_detection(&count, image.data(), cols, rows, scale, 0.6, 2.0, 22.5, min_log_nfa,
                             density_th, nfa_on_image_gradient, gradnorm, gradangle);
  EXPECT_NE(out, nullptr);
  std::vector<Tuple> tuples;
  for (int i = 0; i < count; ++i) {
    const double* t = out + 7 * i;
    tuples.push_back({t[0], t[1], t[2], t[3], t[4], t[5], t[6]});
  }
  // The caller owns the buffer and releases it with free; the tuples are copies and stay valid.
  free(out);
  return tuples;
}

// Rows 0 ... edge_row - 1 at 0, the rest at 200.
std::vector<double> horizontal_step(int cols, int rows, int edge_row) {
  std::vector<double> image(static_cast<size_t>(cols) * rows, 0.0);
  for (int y = edge_row; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) image[x + y * cols] = 200.0;
  }
  return image;
}

}  // namespace

// Growth is slow: 1920 x 1080 has 6.75 times the pixels of 640 x 480, yet the minimum only goes
// from 16 to 18. The 0.125 equals 22.5 / 180, the angle tolerance of detect as a fraction of a
// half turn.
TEST(MinRegionSize, FollowsTheAngleImageSize) {
  const struct {
    int cols, rows, expected;
  } cases[] = {{640, 480, 16}, {512, 512, 16}, {1920, 1080, 18}, {100, 100, 12}, {2, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(lsd_min_region_size(lsd_log_tests(c.cols, c.rows), 0.125), c.expected)
        << c.cols << " x " << c.rows;
  }
}

TEST(LineSegmentDetection, StepEdgeGivesOneSegmentOnRowFive) {
  for (double density_th : {0.0, 1.0}) {
    const std::vector<Tuple> t =
        detect(horizontal_step(100, 100, 5), 100, 100, 1.0, false, nullptr, nullptr, density_th);
    ASSERT_EQ(t.size(), 1u);
    // Column 0 has no angle, so the segment starts at x = 1; no half-pixel offset.
    EXPECT_NEAR(t[0].x1, 1.0, 1e-9);
    EXPECT_NEAR(t[0].y1, 5.0, 1e-9);
    EXPECT_NEAR(t[0].x2, 99.0, 1e-9);
    EXPECT_NEAR(t[0].y2, 5.0, 1e-9);
    EXPECT_EQ(t[0].width, 1.0);
    EXPECT_EQ(t[0].p, 0.125);
    EXPECT_GT(t[0].log_nfa, 50.0);
  }
}

TEST(LineSegmentDetection, AScoreEqualToTheThresholdIsNotEnough) {
  // The threshold raised to the segment's score round after round: each round must find a
  // better rectangle (a finer precision scores higher here) or report nothing, never one
  // that only ties. Just below a score, the segment comes back with it.
  const std::vector<double> image = horizontal_step(60, 40, 12);
  const auto with_threshold = [&](double min_log_nfa) {
    return detect(image, 60, 40, 1.0, false, nullptr, nullptr, 0.0, min_log_nfa);
  };
  std::vector<Tuple> found = with_threshold(0.0);
  ASSERT_EQ(found.size(), 1u);
  // The closest double below the score, hence the tightest threshold that the same segment can
  // still beat.
  const std::vector<Tuple> below = with_threshold(std::nextafter(found[0].log_nfa, 0.0));
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].log_nfa, found[0].log_nfa);

  int rounds = 1;
  // The first detection counts as round 1, and a round that finds nothing is counted too. One
  // improvement followed by an empty result leaves rounds at 3, while an immediately empty result
  // leaves it at 2 and fails the last check. The limit of 20 keeps the loop finite; the emptiness
  // check then fails.
  for (; !found.empty() && rounds < 20; ++rounds) {
    const double threshold = found[0].log_nfa;
    found = with_threshold(threshold);
    ASSERT_LE(found.size(), 1u);
    if (!found.empty()) {
      EXPECT_GT(found[0].log_nfa, threshold) << "round " << rounds;
    }
  }
  EXPECT_TRUE(found.empty());
  EXPECT_GE(rounds, 3);
}

TEST(LineSegmentDetection, ImagesWithoutSeedsOrContrastGiveNoSegment) {
  EXPECT_TRUE(detect(std::vector<double>(64 * 64, 77.0), 64, 64).empty());
  std::vector<double> ramp(50);
  // Alternates between 0 and 255, so the one-pixel-wide and one-pixel-high images come back empty
  // despite full contrast: their shape rules segments out.
  for (int i = 0; i < 50; ++i) ramp[i] = (i % 2) * 255.0;
  EXPECT_TRUE(detect(ramp, 1, 50).empty());
  EXPECT_TRUE(detect(ramp, 50, 1).empty());
  EXPECT_TRUE(detect(std::vector<double>{0.0}, 1, 1).empty());
}

TEST(LineSegmentDetection, HalfScaleReportsInputPixels) {
  const std::vector<Tuple> t = detect(horizontal_step(100, 100, 50), 100, 100, 0.5);
  ASSERT_FALSE(t.empty());
  // The resampled image is 50 x 50; the doubled coordinates span the input width again.
  const double length = std::hypot(t[0].x2 - t[0].x1, t[0].y2 - t[0].y1);
  EXPECT_GT(length, 90.0);
  EXPECT_NEAR(t[0].y1, 50.0, 2.0);
  EXPECT_EQ(t[0].p, 0.125);
  // The width is scaled back like the coordinates: 1 pixel in the 50 x 50 image is 2 input pixels.
  EXPECT_GE(t[0].width, 2.0);
}

TEST(LineSegmentDetection, NfaOnImageGradientDropsLinesWithoutImageContrast) {
  // A uniform image with a supplied field showing a horizontal line on row 10.
  const int n = 64;
  const std::vector<double> image(n * n, 100.0);
  std::vector<double> norm(n * n, 0.0);
  std::vector<double> angle(n * n, ANGLE_UNDEFINED);
  for (int x = 0; x < n; ++x) {
    norm[x + 10 * n] = 10.0;
    angle[x + 10 * n] = 0.0;
  }
  const std::vector<Tuple> accepted = detect(image, n, n, 1.0, false, norm.data(), angle.data());
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NEAR(accepted[0].y1, 10.0, 1e-9);
  // Columns 0 to 63: the supplied field has an angle in column 0 as well, unlike the computed
  // gradient in the step edge test.
  EXPECT_NEAR(accepted[0].x2 - accepted[0].x1, n - 1.0, 1e-9);
  // Same fields, only the flag differs: the score is now counted on the flat image, which has no
  // gradient to support the line.
  EXPECT_TRUE(detect(image, n, n, 1.0, true, norm.data(), angle.data()).empty());
}

TEST(LineSegmentDetection, SingleSuppliedFieldIsNotUsed) {
  const std::vector<double> image = horizontal_step(40, 40, 20);
  // If this field were used on its own, no pixel would have an orientation and the result would be
  // empty, so matching plain shows that it was ignored.
  const std::vector<double> angle(40 * 40, ANGLE_UNDEFINED);
  const std::vector<double> norm(40 * 40, 1.0);
  const std::vector<Tuple> plain = detect(image, 40, 40);
  ASSERT_EQ(plain.size(), 1u);
  for (const auto& t : {detect(image, 40, 40, 1.0, false, nullptr, angle.data()),
                        detect(image, 40, 40, 1.0, false, norm.data(), nullptr)}) {
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].x1, plain[0].x1);
    EXPECT_EQ(t[0].y2, plain[0].y2);
  }
}

TEST(LineSegmentDetectionDeathTest, InvalidParametersEndTheProcess) {
  use_threadsafe_death_tests();
  const std::vector<double> image(16, 0.0);
  const double nan = std::nan("");
  struct Case {
    int cols, rows;
    double scale, sigma_scale, quant, ang_th, density_th;
    // Passes both gradient fields. They hold 16 values, one per pixel of the 4 x 4 input, so they
    // would not fit an image resampled at 0.5.
    bool fields;
    const char* message;
  };
  // Each range is refused beyond its bounds, at an open bound, and for a NaN.
  const Case cases[] = {
      {0, 4, 1.0, 0.6, 2.0, 22.5, 0.0, false, "invalid image input."},
      {4, -1, 1.0, 0.6, 2.0, 22.5, 0.0, false, "invalid image input."},
      {4, 4, -1.0, 0.6, 2.0, 22.5, 0.0, false, "'scale' value must be positive."},
      {4, 4, 0.0, 0.6, 2.0, 22.5, 0.0, false, "'scale' value must be positive."},
      {4, 4, nan, 0.6, 2.0, 22.5, 0.0, false, "'scale' value must be positive."},
      {4, 4, 1.0, 0.0, 2.0, 22.5, 0.0, false, "'sigma_scale' value must be positive."},
      {4, 4, 1.0, nan, 2.0, 22.5, 0.0, false, "'sigma_scale' value must be positive."},
      {4, 4, 1.0, 0.6, -0.5, 22.5, 0.0, false, "'quant' value must be positive."},
      {4, 4, 1.0, 0.6, nan, 22.5, 0.0, false, "'quant' value must be positive."},
      {4, 4, 1.0, 0.6, 2.0, 0.0, 0.0, false, "'ang_th' value must be in the range (0,180)."},
      {4, 4, 1.0, 0.6, 2.0, 180.0, 0.0, false, "'ang_th' value must be in the range (0,180)."},
      {4, 4, 1.0, 0.6, 2.0, nan, 0.0, false, "'ang_th' value must be in the range (0,180)."},
      {4, 4, 1.0, 0.6, 2.0, 22.5, 1.5, false, "'density_th' value must be in the range [0,1]."},
      {4, 4, 1.0, 0.6, 2.0, 22.5, -0.1, false, "'density_th' value must be in the range [0,1]."},
      {4, 4, 1.0, 0.6, 2.0, 22.5, nan, false, "'density_th' value must be in the range [0,1]."},
      {4, 4, 0.5, 0.6, 2.0, 22.5, 0.0, true, "supplied gradient fields need scale 1.0."},
      // Region sizes and indices are 32-bit: a larger pixel count is refused before any read.
      {65536, 65536, 1.0, 0.6, 2.0, 22.5, 0.0, false, "not enough memory."},
  };
  const std::vector<double> norm(16, 1.0);
  const std::vector<double> angle(16, 0.0);
  for (const Case& c : cases) {
    // The call runs in a child process, so a fatal exit does not stop the loop. lsd_error escapes
    // the message, whose parentheses and brackets would otherwise act as regular expression
    // syntax.
    EXPECT_EXIT(
        {
          int count = 0;
          line_segment_detection(&count, image.data(), c.cols, c.rows, c.scale, c.sigma_scale,
                                 c.quant, c.ang_th, 0.0, c.density_th, false,
                                 c.fields ? norm.data() : nullptr,
                                 c.fields ? angle.data() : nullptr);
        },
        testing::ExitedWithCode(1), lsd_error(c.message))
        << c.message;
  }
  // The edges that are accepted: a quantisation of 0 and the whole density range.
  for (const auto& [quant, density_th] : {std::pair<double, double>{0.0, 0.0}, {2.0, 1.0}}) {
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int count = -1;
    free(line_segment_detection(&count, image.data(), 4, 4, 1.0, 0.6, quant, 22.5, 0.0, density_th,
                                false, nullptr, nullptr));
    EXPECT_EQ(count, 0);
  }
}
