// The driver's gradient field against image_gradient_field, the straightforward form it
// replaces, with and without the angle table.
#include "lsd/image_gradient_field_parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>

#include "lsd/difference_angle_table.h"
#include "lsd/level_line_field.h"

namespace {

bool same_bits(const ImageDouble* a, const ImageDouble* b) {
  const size_t n = static_cast<size_t>(a->cols) * a->rows;
  return a->cols == b->cols && a->rows == b->rows &&
         std::memcmp(a->data, b->data, n * sizeof(double)) == 0;
}

}  // namespace

TEST(DifferenceAngleTable, HoldsAtan2OfEveryWholeDifferencePairAndRejectsTheRest) {
  const DifferenceAngleTable& table = DifferenceAngleTable::instance();
  EXPECT_TRUE(DifferenceAngleTable::built());
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int i1 = -255; i1 <= 255; ++i1) {
    for (int i2 = -255; i2 <= 255; ++i2) {
      const double d1 = i1, d2 = i2, gx = d1 + d2, gy = d1 - d2;
      int index = -1;
      ASSERT_TRUE(DifferenceAngleTable::whole(d1, d2, &index)) << i1 << ", " << i2;
      ASSERT_TRUE(same(table.at(index), atan2(-gx, gy))) << i1 << ", " << i2;
    }
  }
  // Fractions, the first values past the range, infinities and NaN, against a whole partner.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double odd : {0.5, -254.75, 256.0, -256.0, 1e300, inf, -inf, nan}) {
    int index = -1;
    EXPECT_FALSE(DifferenceAngleTable::whole(odd, 3.0, &index)) << odd;
    EXPECT_FALSE(DifferenceAngleTable::whole(-3.0, odd, &index)) << odd;
  }
}

TEST(GradientFieldParallel, MatchesTheStraightforwardFieldBitForBit) {
  // The first image is large enough to build the table; the others then read it too. Grey
  // levels: 8-bit, fractional, whole but wider than 8 bits, and 8-bit with NaN, infinities
  // and negative zeros among them; thresholds of 0 (which still leaves flat windows
  // undefined) and 5.
  struct Case {
    uint32_t cols, rows;
    int kind;
  };
  const Case cases[] = {{1000, 1000, 0}, {37, 29, 0}, {64, 40, 1},
                        {64, 40, 2},     {64, 40, 3}, {1, 5, 0}};
  for (const Case& c : cases) {
    ImageDouble* in = new_image_double(c.cols, c.rows);
    cv::RNG rng(c.cols * 7 + c.kind);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -0.0};
    for (size_t i = 0; i < static_cast<size_t>(c.cols) * c.rows; ++i) {
      double v = rng.uniform(0, 256);
      if (c.kind == 1) v = rng.uniform(0.0, 255.0);
      if (c.kind == 2) v = rng.uniform(0, 1024);
      if (c.kind == 3 && rng.uniform(0, 8) == 0) v = specials[rng.uniform(0, 3)];
      in->data[i] = v;
    }
    for (double threshold : {0.0, 5.0}) {
      ImageDouble *angles = nullptr, *modgrad = nullptr;
      ImageDouble *ref_angles = nullptr, *ref_modgrad = nullptr;
      image_gradient_field_parallel(in, threshold, &angles, &modgrad);
      image_gradient_field(in, threshold, &ref_angles, &ref_modgrad);
      EXPECT_TRUE(same_bits(angles, ref_angles))
          << c.cols << " x " << c.rows << " kind " << c.kind << " threshold " << threshold;
      EXPECT_TRUE(same_bits(modgrad, ref_modgrad))
          << c.cols << " x " << c.rows << " kind " << c.kind << " threshold " << threshold;
      free_image_double(angles);
      free_image_double(modgrad);
      free_image_double(ref_angles);
      free_image_double(ref_modgrad);
    }
    free_image_double(in);
  }
}
