// The driver's level-line pass against the straightforward forms it replaces: the seed array
// against ll_angle's list, on images cut into several column bands and with many pixels
// sharing a magnitude bin.
#include "lsd/level_line_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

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

}  // namespace

TEST(SeedOrder, MatchesTheListOnBandedImagesWithTies) {
  // Widths below one band, across an uneven number of bands, and beyond sixteen bands.
  const std::pair<uint32_t, uint32_t> sizes[] = {{2, 2}, {3, 50}, {33, 7}, {97, 120},
                                                 {700, 9}, {1100, 5}};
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
    const size_t count =
        seed_order(modgrad, angles, seeds.data(), alone.data(), seed_alone.data());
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
    for (const ImageDouble* angles : {static_cast<const ImageDouble*>(computed),
                                      static_cast<const ImageDouble*>(supplied)}) {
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
            region_grow(static_cast<int>(x), static_cast<int>(y), angles, reg.data(), &size,
                        &angle, used, kPrec);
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
