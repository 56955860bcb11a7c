// The driver's seed array against ll_angle's list, on images cut into several column bands
// and with many pixels sharing a magnitude bin.
#include "lsd/seed_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd_test_support.h"

namespace {

using lsd_testing::random_image;

struct Seed {
  int x, y;
  bool alone;
  bool operator==(const Seed& o) const { return x == o.x && y == o.y && alone == o.alone; }
};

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
