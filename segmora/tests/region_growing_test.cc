/*
 * Checks growing a region of aligned pixels from a seed, and fitting a rectangle to such a region
 * through its centre and axis. Small uniform or hand-set images give expected values that can be
 * worked out on paper, while a larger field compares the growth with a reference form bit for bit.
 * The marks in the `used` image carry over from one growth to the next, so there the order of
 * calls matters. Rejected arguments run in death tests, which expect exit code 1 and a given
 * message.
 */
#include "lsd/region_growing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd/region_growing_reference.h"
#include "lsd_test_support.h"

using lsd_testing::lsd_error;
using lsd_testing::use_threadsafe_death_tests;

namespace {

// An eighth of pi, about 0.3927 radians; the `p` of 0.125 given to region2rect is the same
// tolerance as a fraction of pi.
constexpr double kPrec = M_PI / 8;

// The points just outside a 2 x 2 image, one across each border.
const std::pair<int, int> kOutsideTwoByTwo[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 2}};

// The caller owns the image and frees it with free_image_double. Death tests leave that out
// because their process exits.
ImageDouble* filled(uint32_t cols, uint32_t rows, double value) {
  ImageDouble* image = new_image_double(cols, rows);
  for (uint32_t i = 0; i < cols * rows; ++i) image->data[i] = value;
  return image;
}

struct Grown {
  std::vector<std::pair<int, int>> pixels;
  double angle;
};

// The buffer has room for the whole image, enough for the largest region as long as a pixel joins
// at most once. `used` belongs to the caller and keeps the new marks, so a second call with the
// same image continues from the first.
Grown grow(int x, int y, const ImageDouble* angles, ImageChar* used) {
  std::vector<PixelPoint> reg(angles->cols * angles->rows);
  int size = 0;
  double angle = 0.0;
  region_grow(x, y, angles, reg.data(), &size, &angle, used, kPrec);
  Grown g{{}, angle};
  for (int i = 0; i < size; ++i) g.pixels.emplace_back(reg[i].x, reg[i].y);
  return g;
}

}  // namespace

// In the first undefined row the plain difference is 0, which would pass any tolerance, so the
// expected false needs a separate test for undefined pixels. The supplied angle 6.2 against 0
// folds to 2pi - 6.2, about 0.083, well inside kPrec.
TEST(Isaligned, ToleranceSeamAndUndefined) {
  const struct {
    double pixel;
    double theta;
    double prec;
    bool aligned;
  } cases[] = {
      {0.0, kPrec, kPrec, true},            // a difference equal to the tolerance counts
      {0.0, kPrec * 1.0001, kPrec, false},  // just beyond it does not
      {-3.1, 3.1, kPrec, true},             // 6.2 folds to 2pi - 6.2 across the seam
      {0.1, 2 * M_PI, kPrec, true},         // rectangle angles reach 2pi
      {6.2, 0.0, kPrec, true},              // supplied angles lie in [0, 2pi)
      {ANGLE_UNDEFINED, ANGLE_UNDEFINED, 3.0, false},
      {ANGLE_UNDEFINED, -1024.0 + 1e-9, 3.0, false},
  };
  for (const auto& c : cases) {
    ImageDouble* angles = filled(1, 1, c.pixel);
    EXPECT_EQ(isaligned(0, 0, angles, c.theta, c.prec), c.aligned)
        << "pixel " << c.pixel << " theta " << c.theta;
    free_image_double(angles);
  }
}

// Column 2 needs a bounds check of its own: with two columns, (2, 0) gives index 2 + 0 * 2 = 2,
// which is pixel (0, 1) and valid memory.
TEST(IsalignedDeathTest, OutsideTheImageEndsTheProcess) {
  use_threadsafe_death_tests();
  for (const auto& xy : kOutsideTwoByTwo) {
    EXPECT_EXIT(
        {
          ImageDouble* angles = filled(2, 2, 0.0);
          isaligned(xy.first, xy.second, angles, 0.0, kPrec);
        },
        testing::ExitedWithCode(1), lsd_error("isaligned: (x,y) out of the image."));
  }
}

TEST(RegionGrowDeathTest, UnusableArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  for (const auto& xy : kOutsideTwoByTwo) {
    EXPECT_EXIT(
        {
          ImageDouble* angles = filled(2, 2, 0.0);
          ImageChar* used = new_image_char(2, 2);
          grow(xy.first, xy.second, angles, used);
        },
        testing::ExitedWithCode(1), lsd_error("region_grow: (x,y) out of the image."))
        << xy.first << ", " << xy.second;
  }
  // One missing argument at a time, the rest usable.
  enum Missing { kAngles, kAngleData, kReg, kRegSize, kRegAngle, kUsed, kUsedData };
  // An image whose data pointer is null must give the same message as a missing image.
  const std::pair<Missing, const char*> cases[] = {
      {kAngles, "region_grow: invalid image 'angles'."},
      {kAngleData, "region_grow: invalid image 'angles'."},
      {kReg, "region_grow: invalid 'reg'."},
      {kRegSize, "region_grow: invalid pointer 'reg_size'."},
      {kRegAngle, "region_grow: invalid pointer 'reg_angle'."},
      {kUsed, "region_grow: invalid image 'used'."},
      {kUsedData, "region_grow: invalid image 'used'."},
  };
  for (const auto& [missing, message] : cases) {
    // The seed (0, 0) is inside the image and `reg` has room for its four pixels, so the one
    // argument taken away is what ends the process.
    EXPECT_EXIT(
        {
          ImageDouble* angles = filled(2, 2, 0.0);
          ImageChar* used = new_image_char(2, 2);
          PixelPoint reg[4];
          int size = 0;
          double angle = 0.0;
          if (missing == kAngleData) angles->data = nullptr;
          if (missing == kUsedData) used->data = nullptr;
          region_grow(0, 0, missing == kAngles ? nullptr : angles, missing == kReg ? nullptr : reg,
                      missing == kRegSize ? nullptr : &size,
                      missing == kRegAngle ? nullptr : &angle, missing == kUsed ? nullptr : used,
                      kPrec);
        },
        testing::ExitedWithCode(1), lsd_error(message))
        << message;
  }
}

TEST(RegionGrow, CollectsConnectedAlignedPixelsBreadthFirst) {
  // 5 x 3 angles: a band of angle 0 on row 1 with an undefined hole and a pixel at exactly
  // the tolerance; everything else far off.
  ImageDouble* angles = filled(5, 3, 1.5);
  // Rows are five pixels long, so index x + 5 is (x, 1). The surrounding 1.5 is far beyond kPrec
  // from these angles, which keeps the growth on this row.
  const double row1[5] = {0.0, kPrec, 0.0, ANGLE_UNDEFINED, 0.0};
  for (int x = 0; x < 5; ++x) angles->data[x + 5] = row1[x];
  ImageChar* used = new_image_char(5, 3);

  const Grown g = grow(0, 1, angles, used);
  // (1, 1) differs from the seed angle 0 by exactly prec and joins; the undefined (3, 1)
  // never does, which cuts (4, 1) off.
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 1}, {2, 1}};
  EXPECT_EQ(g.pixels, expected);
  // The region angle is the direction of summed unit vectors, not an average of angles. Two
  // vectors at 0 and one at kPrec sum to (2 + cos(kPrec), sin(kPrec)), about 0.1301 radians,
  // whereas the plain average would be 0.1309.
  EXPECT_NEAR(g.angle, atan2(sin(kPrec), 2.0 + cos(kPrec)), 1e-15);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(used->data[x + 5], PIXEL_USED);
  // Being looked at and refused must not mark a pixel, or later growths could not take it.
  EXPECT_EQ(used->data[3 + 5], PIXEL_FREE);

  // A later growth over angles that agree everywhere never takes used pixels again.
  ImageDouble* flat = filled(5, 3, 0.0);
  // Of 15 pixels 3 are used, leaving 5 on row 0, 2 on row 1 and 5 on row 2. Row 2 can be reached
  // only through (3, 1) and (4, 1), so the count also shows that the former hole is open here.
  const Grown again = grow(2, 0, flat, used);
  EXPECT_EQ(again.pixels.size(), 12u);
  for (const auto& px : again.pixels) {
    EXPECT_FALSE(px.second == 1 && px.first <= 2) << px.first << ", " << px.second;
  }
  free_image_double(flat);
  free_image_char(used);
  free_image_double(angles);
}

TEST(RegionGrow, MatchesTheStraightforwardGrowthSeedAfterSeed) {
  // Every pixel seeded in turn, each form on its own used image: regions, their order of
  // pixels and their mean angles must agree bit for bit, on a computed field (with undefined
  // pixels) and on angles as supplied fields give them, in [0, 2pi).
  constexpr uint32_t kCols = 41, kRows = 23;
  ImageDouble* in = lsd_testing::random_image(kCols, kRows, 3, 12.0);
  ImageDouble* computed = nullptr;
  ImageDouble* modgrad = nullptr;
  image_gradient_field(in, 5.0, &computed, &modgrad);
  ImageDouble* supplied = new_image_double(kCols, kRows);
  cv::RNG rng(4);
  // The column term reaches 0.02 * 40 = 0.8, so values stay below 1.1. Side by side pixels differ
  // by less than 0.02 + 0.3 = 0.32, under kPrec.
  for (size_t i = 0; i < static_cast<size_t>(kCols) * kRows; ++i) {
    // Smooth runs of angles, so that regions grow beyond a few pixels.
    supplied->data[i] = std::fmod(0.02 * (i % kCols) + rng.uniform(0.0, 0.3), 2 * M_PI);
  }
  for (const ImageDouble* angles :
       {static_cast<const ImageDouble*>(computed), static_cast<const ImageDouble*>(supplied)}) {
    // Separate marks keep one form from hiding an error of the other: a wrong mark changes later
    // regions or the final comparison.
    ImageChar* used = new_image_char(kCols, kRows);
    ImageChar* used_reference = new_image_char(kCols, kRows);
    std::vector<PixelPoint> reg(static_cast<size_t>(kCols) * kRows);
    std::vector<PixelPoint> reg_reference(reg.size());
    size_t grown = 0;
    for (int y = 0; y < static_cast<int>(kRows); ++y) {
      for (int x = 0; x < static_cast<int>(kCols); ++x) {
        const size_t adr = static_cast<size_t>(x) + static_cast<size_t>(y) * kCols;
        // The skip reads the marks of region_grow alone, yet both forms then get the same seed.
        if (used->data[adr] == PIXEL_USED || angles->data[adr] == ANGLE_UNDEFINED) continue;
        int size = 0, size_reference = 0;
        double angle = 0.0, angle_reference = 0.0;
        region_grow(x, y, angles, reg.data(), &size, &angle, used, kPrec);
        region_grow_reference(x, y, angles, reg_reference.data(), &size_reference, &angle_reference,
                              used_reference, kPrec);
        ASSERT_EQ(size, size_reference) << x << ", " << y;
        // The sizes are asserted equal first, so this length holds for both buffers.
        ASSERT_EQ(std::memcmp(reg.data(), reg_reference.data(), size * sizeof(PixelPoint)), 0);
        // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
        ASSERT_EQ(std::memcmp(&angle, &angle_reference, sizeof angle), 0) << x << ", " << y;
        if (size > 2) ++grown;
      }
    }
    EXPECT_EQ(std::memcmp(used->data, used_reference->data, static_cast<size_t>(kCols) * kRows), 0);
    // Guards against an empty success: each field must give at least one region of three pixels or
    // more.
    EXPECT_GT(grown, 0u);
    free_image_char(used);
    free_image_char(used_reference);
  }
  free_image_double(in);
  free_image_double(computed);
  free_image_double(modgrad);
  free_image_double(supplied);
}

// A hundred epsilons are about 2.2e-14, between the two offsets from 1.0. Relative to itself
// 1e-322 is off by 1, so accepting it needs a scale that stops at the smallest normal double,
// 2.2e-308, where the tolerance is about 4.9e-322.
TEST(NearlyEqual, RelativeHundredEpsilons) {
  EXPECT_TRUE(nearly_equal(1.0, 1.0 + 1e-14));
  EXPECT_FALSE(nearly_equal(1.0, 1.0 + 1e-13));
  EXPECT_TRUE(nearly_equal(0.0, 1e-322));  // below the smallest normal double
  EXPECT_FALSE(nearly_equal(0.0, 1e-300));
}

// 3.1 and -3.1 are 6.2 apart, which folds to about 0.083. Opposite directions stay pi apart and do
// not fold to 0, since the sense of an angle counts.
TEST(AngleDistance, FoldsIntoZeroToPi) {
  EXPECT_NEAR(angle_distance(3.1, -3.1), 2 * M_PI - 6.2, 1e-9);
  EXPECT_NEAR(angle_distance(2 * M_PI, 0.0), 0.0, 1e-9);
  EXPECT_NEAR(angle_distance(M_PI, 0.0), M_PI, 1e-12);
}

TEST(Region2Rect, LevelLineAngleDecidesTheDirection) {
  // Region (0, 5), (1, 5), (2, 5), magnitude 1 everywhere: centre (1, 5), Ixx = 0, Iyy = 2,
  // Ixy = 0, lambda = 0, theta = atan2(0, -2) = pi.
  const PixelPoint reg[3] = {{0, 5}, {1, 5}, {2, 5}};
  ImageDouble* modgrad = filled(3, 6, 1.0);
  // The axis angle pi is as far as possible from a region angle of 0, so it is turned by pi to
  // 2pi; for a region angle of pi it stays. The ends swap with it: from centre x = 1, dx = 1 runs
  // from 0 to 2 and dx = -1 from 2 to 0.
  const struct {
    double reg_angle;
    double theta;
    double x1, x2;
  } cases[] = {{0.0, 2 * M_PI, 0.0, 2.0}, {M_PI, M_PI, 2.0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(get_theta(reg, 3, 1.0, 5.0, modgrad, c.reg_angle, kPrec), c.theta);
    RegionRect rec;
    region2rect(reg, 3, modgrad, c.reg_angle, kPrec, 0.125, &rec);
    EXPECT_DOUBLE_EQ(rec.theta, c.theta);
    EXPECT_DOUBLE_EQ(rec.cx, 1.0);
    EXPECT_DOUBLE_EQ(rec.cy, 5.0);
    EXPECT_NEAR(rec.x1, c.x1, 1e-12);
    EXPECT_NEAR(rec.y1, 5.0, 1e-12);
    EXPECT_NEAR(rec.x2, c.x2, 1e-12);
    EXPECT_NEAR(rec.y2, 5.0, 1e-12);
    // The pixels all lie on the axis, so their extent across it is 0; the width is held at one
    // pixel.
    EXPECT_EQ(rec.width, 1.0);
    EXPECT_EQ(rec.prec, kPrec);
    EXPECT_EQ(rec.p, 0.125);
    EXPECT_DOUBLE_EQ(rec.dx, cos(c.theta));
  }
  free_image_double(modgrad);
}

TEST(Region2Rect, DiagonalRegionAxisAndWidth) {
  // A diagonal band three pixels thick, symmetric about the line y = x: axis at 45 degrees
  // and width sqrt(2), the across extent of the outer pixels.
  std::vector<PixelPoint> reg;
  // The pixels (i + 1, i) and (i, i + 1) lie 1/sqrt(2) on either side of the axis, together
  // sqrt(2). The largest coordinate is 6, inside the 8 x 8 image.
  for (int i = 0; i < 6; ++i) {
    reg.push_back({i, i});
    reg.push_back({i + 1, i});
    reg.push_back({i, i + 1});
  }
  // An even weight of 2 instead of 1 must leave the centre and axis as they are, because it scales
  // every term alike.
  ImageDouble* modgrad = filled(8, 8, 2.0);
  RegionRect rec;
  region2rect(reg.data(), static_cast<int>(reg.size()), modgrad, M_PI / 4, kPrec, 0.125, &rec);
  EXPECT_NEAR(rec.theta, M_PI / 4, 1e-12);
  EXPECT_NEAR(rec.width, std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(rec.x2 - rec.x1, rec.y2 - rec.y1, 1e-12);
  EXPECT_GT(rec.x2, rec.x1);
  free_image_double(modgrad);
}

// Lambdas without captures convert to the plain function pointer in the table, so the region has
// to come in as a parameter. Images are built inside the calls, within the process that ends.
TEST(RegionGeometryDeathTest, UnusableArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  const PixelPoint reg[2] = {{0, 0}, {1, 0}};
  const struct {
    void (*call)(const PixelPoint* reg);
    const char* message;
  } cases[] = {
      {[](const PixelPoint*) { isaligned(0, 0, nullptr, 0.0, kPrec); },
       "isaligned: invalid image 'angles'."},
      {[](const PixelPoint*) { isaligned(0, 0, filled(2, 1, 0.0), 0.0, -kPrec); },
       "isaligned: 'prec' must be positive."},
      {[](const PixelPoint*) { get_theta(nullptr, 2, 0.5, 0.0, filled(2, 1, 1.0), 0.0, kPrec); },
       "get_theta: invalid region."},
      {[](const PixelPoint* r) { get_theta(r, 2, 0.5, 0.0, nullptr, 0.0, kPrec); },
       "get_theta: invalid 'modgrad'."},
      {[](const PixelPoint* r) { get_theta(r, 2, 0.5, 0.0, filled(2, 1, 1.0), 0.0, -kPrec); },
       "get_theta: 'prec' must be positive."},
      // All the weight on one pixel, taken as the centre: no inertia to give an axis.
      {[](const PixelPoint* r) {
         ImageDouble* modgrad = filled(2, 1, 0.0);
         // Pixel (0, 0) is at distance 0 and pixel (1, 0) has weight 0, so each inertia sum is 0.
         modgrad->data[0] = 1.0;
         get_theta(r, 2, 0.0, 0.0, modgrad, 0.0, kPrec);
       },
       "get_theta: null inertia matrix."},
      {[](const PixelPoint*) {
         RegionRect rec;
         region2rect(nullptr, 2, filled(2, 1, 1.0), 0.0, kPrec, 0.125, &rec);
       },
       "region2rect: invalid region."},
      {[](const PixelPoint* r) {
         RegionRect rec;
         // The region and image are valid for two pixels; the size of 1 alone is refused, which
         // puts the smallest accepted size at 2.
         region2rect(r, 1, filled(2, 1, 1.0), 0.0, kPrec, 0.125, &rec);
       },
       "region2rect: region size <= 1."},
      {[](const PixelPoint* r) {
         RegionRect rec;
         region2rect(r, 2, nullptr, 0.0, kPrec, 0.125, &rec);
       },
       "region2rect: invalid image 'modgrad'."},
      {[](const PixelPoint* r) {
         region2rect(r, 2, filled(2, 1, 1.0), 0.0, kPrec, 0.125, nullptr);
       },
       "region2rect: invalid 'rec'."},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(c.call(reg), testing::ExitedWithCode(1), lsd_error(c.message)) << c.message;
  }
}

// Zero magnitudes leave no weight to divide by for the centre, and a single pixel has no direction
// to take an axis from.
TEST(Region2RectDeathTest, DegenerateRegionsEndTheProcess) {
  use_threadsafe_death_tests();
  const PixelPoint reg[2] = {{0, 0}, {1, 0}};
  EXPECT_EXIT(
      {
        ImageDouble* modgrad = filled(2, 1, 0.0);
        RegionRect rec;
        region2rect(reg, 2, modgrad, 0.0, kPrec, 0.125, &rec);
      },
      testing::ExitedWithCode(1), lsd_error("region2rect: weights sum equal to zero."));
  EXPECT_EXIT(
      {
        ImageDouble* modgrad = filled(2, 1, 1.0);
        get_theta(reg, 1, 0.0, 0.0, modgrad, 0.0, kPrec);
      },
      testing::ExitedWithCode(1), lsd_error("get_theta: region size <= 1."));
}
