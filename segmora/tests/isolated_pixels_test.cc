/*
 * Checks mark_isolated against brute force: region_grow is started from each pixel that has an
 * angle, and the pixel must be flagged exactly when its region stays at size 1. The same
 * comparison runs on angles computed from an image and on angles made up to hit the borderline
 * cases.
 */
#include "lsd/isolated_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd/region_growing.h"
#include "lsd_test_support.h"

using lsd_testing::random_image;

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
    // 6.28318530718 - kPrec is about 5.890: beside 0.0 the plain difference is far beyond the
    // tolerance, but across the fold it is about 0.393, right at kPrec.
    const double specials[] = {0.0, kPrec, 4.71238898038, 6.28318530718 - kPrec, ANGLE_UNDEFINED};
    for (size_t i = 0; i < static_cast<size_t>(cols) * rows; ++i) {
      supplied->data[i] = rng.uniform(0, 4) == 0 ? specials[rng.uniform(0, 5)]
                                                 : rng.uniform(0.0, 6.283185307179586);
    }
    for (const ImageDouble* angles :
         {static_cast<const ImageDouble*>(computed), static_cast<const ImageDouble*>(supplied)}) {
      std::vector<unsigned char> alone(static_cast<size_t>(cols) * rows);
      mark_isolated(angles, kPrec, alone.data());
      // Room for every pixel, since a region may cover the whole image.
      std::vector<PixelPoint> reg(alone.size());
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
          const size_t adr = x + static_cast<size_t>(y) * cols;
          bool expected = false;
          // A pixel without an angle is no seed and must stay unflagged.
          if (angles->data[adr] != ANGLE_UNDEFINED) {
            // Each seed needs its own map: pixels taken by an earlier region would block growth
            // and make a seed look isolated.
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
