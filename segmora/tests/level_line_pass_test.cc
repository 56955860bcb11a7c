// The driver's level-line pass against the straightforward forms it replaces: the gradient
// field against image_gradient_field, with and without the angle table; the seed array
// against ll_angle's list, on images cut into several column bands and with many pixels
// sharing a magnitude bin.
#include "lsd/level_line_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lsd/difference_angle_table.h"
#include "lsd/level_line_field.h"

namespace {

struct Seed {
  int x, y;
  bool alone;
  bool operator==(const Seed& o) const { return x == o.x && y == o.y && alone == o.alone; }
};

ImageDouble* random_image(uint32_t cols, uint32_t rows, uint64_t seed, double levels) {
  ImageDouble* image = new_image_double(cols, rows);
  cv::RNG rng(seed);
  // Few distinct values, so that bins hold long runs of ties in column order.
  for (size_t i = 0; i < static_cast<size_t>(cols) * rows; ++i) {
    image->data[i] = std::floor(rng.uniform(0.0, levels)) * 7.5;
  }
  return image;
}

// ll_angle's list for the field (modgrad, angles), without undefined pixels, with the flags of
// `alone` attached.
std::vector<Seed> listed(const ImageDouble* in, ImageDouble* modgrad, ImageDouble* angles,
                         const std::vector<unsigned char>& alone) {
  PixelListNode* list = nullptr;
  PixelListNode* mem = nullptr;
  ll_angle(in, 5.0, &list, &mem, &modgrad, &angles);
  std::vector<Seed> seeds;
  for (PixelListNode* n = list; n != nullptr; n = n->next) {
    const size_t adr = static_cast<size_t>(n->x) + static_cast<size_t>(n->y) * in->cols;
    if (angles->data[adr] == ANGLE_UNDEFINED) continue;
    seeds.push_back({n->x, n->y, alone[adr] != 0});
  }
  free(mem);
  return seeds;
}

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

TEST(SeedOrder, MatchesTheListOnBandedImagesWithTies) {
  // Widths below one band, with a last band of one column, across an uneven number of
  // bands, and beyond sixteen bands.
  const std::pair<uint32_t, uint32_t> sizes[] = {{2, 2},    {3, 50},  {33, 7},  {34, 6},
                                                 {97, 120}, {700, 9}, {1100, 5}};
  for (const auto& [cols, rows] : sizes) {
    ImageDouble* in = random_image(cols, rows, cols * 31 + rows, 6.0);
    ImageDouble* angles = nullptr;
    ImageDouble* modgrad = nullptr;
    image_gradient_field(in, 5.0, &angles, &modgrad);
    const size_t pixels = static_cast<size_t>(cols) * rows;
    std::vector<unsigned char> alone(pixels);
    cv::RNG rng(pixels);
    for (auto& a : alone) a = rng.uniform(0, 2) == 0 ? 1 : 0;

    const std::vector<Seed> expected = listed(in, modgrad, angles, alone);
    std::vector<PixelPoint> seeds(pixels);
    std::vector<unsigned char> seed_alone(pixels);
    const size_t count = seed_order(modgrad, angles, seeds.data(), alone.data(), seed_alone.data());
    std::vector<Seed> got;
    for (size_t i = 0; i < count; ++i) got.push_back({seeds[i].x, seeds[i].y, seed_alone[i] != 0});
    EXPECT_EQ(got, expected) << cols << " x " << rows;
    // Row 0 and column 0 have no angle, so a 2 x 2 image lists nothing.
    if (cols > 2) {
      EXPECT_GT(expected.size(), 0u) << cols << " x " << rows;
    }

    free_image_double(in);
    free_image_double(angles);
    free_image_double(modgrad);
  }
}

TEST(MarkIsolated, FlagsExactlyTheSeedsThatGrowNoFurther) {
  // Angles from a gradient, and angles as supplied fields give them (in [0, 2pi), with values
  // right at the fold and the tolerance), on widths that leave the pairwise loop a tail.
  constexpr double kPrec = 22.5 * 3.141592653589793 / 180.0;
  for (uint32_t cols : {3u, 4u, 31u, 64u}) {
    const uint32_t rows = 23;
    ImageDouble* in = random_image(cols, rows, cols, 40.0);
    ImageDouble* computed = nullptr;
    ImageDouble* modgrad = nullptr;
    image_gradient_field(in, 5.0, &computed, &modgrad);
    ImageDouble* supplied = new_image_double(cols, rows);
    cv::RNG rng(cols + 1);
    const double specials[] = {0.0, kPrec, 4.71238898038, 6.28318530718 - kPrec, ANGLE_UNDEFINED};
    for (size_t i = 0; i < static_cast<size_t>(cols) * rows; ++i) {
      supplied->data[i] = rng.uniform(0, 4) == 0 ? specials[rng.uniform(0, 5)]
                                                 : rng.uniform(0.0, 6.283185307179586);
    }
    for (const ImageDouble* angles :
         {static_cast<const ImageDouble*>(computed), static_cast<const ImageDouble*>(supplied)}) {
      std::vector<unsigned char> alone(static_cast<size_t>(cols) * rows);
      mark_isolated(angles, kPrec, alone.data());
      std::vector<PixelPoint> reg(alone.size());
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
          const size_t adr = x + static_cast<size_t>(y) * cols;
          bool expected = false;
          if (angles->data[adr] != ANGLE_UNDEFINED) {
            ImageChar* used = new_image_char(cols, rows);
            int size = 0;
            double angle = 0.0;
            region_grow(static_cast<int>(x), static_cast<int>(y), angles, reg.data(), &size, &angle,
                        used, kPrec);
            free_image_char(used);
            expected = size == 1;
          }
          EXPECT_EQ(alone[adr] != 0, expected) << cols << " x " << rows << " at " << x << ", " << y;
        }
      }
    }
    free_image_double(in);
    free_image_double(computed);
    free_image_double(modgrad);
    free_image_double(supplied);
  }
}
