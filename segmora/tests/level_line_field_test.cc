/*
 * Checks ll_angle and image_gradient_field on images small enough to work out by hand. The helper
 * seed_order calls ll_angle and flattens its linked list into (x, y) pairs, so a test can compare
 * the whole seed order at once. The image pointers passed to ll_angle work both ways: two supplied
 * images are used as they are, otherwise both come back pointing at computed ones. Whoever holds
 * the pointers afterwards frees the images, and the list is released through its single memory
 * block.
 */
#include "lsd/level_line_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lsd/angle_undefined.h"
#include "lsd_test_support.h"

namespace {

using Seeds = std::vector<std::pair<int, int>>;

// Runs ll_angle on `in` with optional supplied images; returns the seed list in order.
Seeds seed_order(const ImageDouble* in, ImageDouble* modgrad = nullptr,
                 ImageDouble* angles = nullptr, ImageDouble** angles_out = nullptr,
                 ImageDouble** modgrad_out = nullptr) {
  PixelListNode* list = nullptr;
  PixelListNode* mem = nullptr;
  // Has to be read before the call, because ll_angle writes to both pointers and they are non-null
  // afterwards in either case.
  const bool supplied = modgrad != nullptr && angles != nullptr;
  ImageDouble* result = ll_angle(in, 5.226251859505506, &list, &mem, &modgrad, &angles);
  EXPECT_EQ(result, angles);
  Seeds seeds;
  for (PixelListNode* n = list; n != nullptr; n = n->next) seeds.emplace_back(n->x, n->y);
  // The nodes live in this one block, so it can go only after the walk above has copied their
  // coordinates, and no node is freed by itself.
  free(mem);
  if (angles_out != nullptr) {
    *angles_out = angles;
    *modgrad_out = modgrad;
  } else if (!supplied) {
    // Reached only for images that ll_angle made itself; supplied ones stay with the caller, who
    // may pass them to another run.
    free_image_double(modgrad);
    free_image_double(angles);
  }
  return seeds;
}

ImageDouble* image_of(uint32_t cols, uint32_t rows, std::vector<double> values) {
  ImageDouble* image = new_image_double(cols, rows);
  // Values are in row order, x + cols * y, and there must be no more of them than cols * rows,
  // since the loop is bounded by the list and not by the image.
  for (size_t i = 0; i < values.size(); ++i) image->data[i] = values[i];
  return image;
}

}  // namespace

TEST(LlAngleDeathTest, UnusableArgumentsEndTheProcess) {
  lsd_testing::use_threadsafe_death_tests();
  ImageDouble* usable = new_image_double(3, 3);
  // An image of no pixels that still holds a buffer.
  double pixel = 0.0;
  const ImageDouble empty{&pixel, 0, 3};
  const struct {
    const ImageDouble* in;
    double threshold;
    bool list, mem;
    const char* message;
  } cases[] = {
      {nullptr, 1.0, true, true, "ll_angle: invalid image."},
      {&empty, 1.0, true, true, "ll_angle: invalid image."},
      {usable, -1.0, true, true, "ll_angle: 'threshold' must be positive."},
      {usable, 1.0, false, true, "ll_angle: nullptr pointer 'list_p'."},
      {usable, 1.0, true, false, "ll_angle: nullptr pointer 'mem_p'."},
  };
  // Each case spoils one argument and keeps the others valid, so the expected message can only
  // come from the check for that argument. EXPECT_EXIT runs the call in a child process, which
  // lets the loop go on after an exit.
  for (const auto& c : cases) {
    PixelListNode* list = nullptr;
    PixelListNode* mem = nullptr;
    ImageDouble* modgrad = nullptr;
    ImageDouble* angles = nullptr;
    EXPECT_EXIT(ll_angle(c.in, c.threshold, c.list ? &list : nullptr, c.mem ? &mem : nullptr,
                         &modgrad, &angles),
                testing::ExitedWithCode(1), lsd_testing::lsd_error(c.message))
        << c.message;
  }
  free_image_double(usable);
}

TEST(LlAngle, SingleRowOrColumnGivesNoSeed) {
  for (auto size : {std::pair<uint32_t, uint32_t>{1, 6}, {6, 1}, {1, 1}}) {
    ImageDouble* in = new_image_double(size.first, size.second);
    // The ramp has steps of 17, well above the threshold, so the empty list comes from the shape
    // and not from a flat image.
    for (uint32_t i = 0; i < size.first * size.second; ++i) in->data[i] = 17.0 * i;
    EXPECT_TRUE(seed_order(in).empty()) << size.first << " x " << size.second;
    free_image_double(in);
  }
}

TEST(LlAngle, AllZeroMagnitudeGivesColumnByColumnOrder) {
  ImageDouble* in = new_image_double(3, 4);
  // The last column and row give no seeds, which leaves x in 0..1 and y in 0..2. With all
  // magnitudes equal, y runs fastest.
  const Seeds expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
  EXPECT_EQ(seed_order(in), expected);
  free_image_double(in);
}

TEST(LlAngle, SuppliedMagnitudesAreBinnedStrongestFirst) {
  // The input stays all zero: a gradient computed from it would give plain column order, so the
  // orders expected below can only come from the supplied magnitudes.
  ImageDouble* in = new_image_double(3, 3);
  ImageDouble* angles = new_image_double(3, 3);
  // Rows of a 3 x 3 image; the maximum 1024 sits in the last row and column, which is never a
  // seed but sets the bin width to 1. A negative and a NaN magnitude go to bin 0.
  ImageDouble* modgrad = image_of(3, 3,
                                  {10.0, -5.0, 0.0,            //
                                   1023.5, std::nan(""), 0.0,  //
                                   0.0, 0.0, 1024.0});
  // Bins are 1023 for 1023.5 at (0, 1), 10 for (0, 0), then 0 for both (1, 0) and (1, 1), which
  // keep their column order.
  const Seeds expected = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  EXPECT_EQ(seed_order(in, modgrad, angles), expected);

  // The maximum itself lands in bin 1023 with everything at or above 1023/1024 of it.
  ImageDouble* top = image_of(3, 3, {1024.0, 0.0, 0.0, 1022.9, 1023.0, 0.0, 0.0, 0.0, 0.0});
  // 1024 / 1 would be bin 1024, one past the end, so it is clamped to 1023 and ties with 1023.0 at
  // (1, 1); 1022.9 falls to bin 1022.
  const Seeds expected_top = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
  EXPECT_EQ(seed_order(in, top, angles), expected_top);

  free_image_double(top);
  free_image_double(modgrad);
  free_image_double(angles);
  free_image_double(in);
}

TEST(LlAngle, SuppliedAnglesAreReturnedUnchanged) {
  ImageDouble* in = new_image_double(3, 3);
  // All magnitudes are far below the threshold, so applying it to supplied fields would show up as
  // overwritten angles.
  ImageDouble* modgrad = image_of(3, 3, {1e-9, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  ImageDouble* angles =
      image_of(3, 3, {0.5, ANGLE_UNDEFINED, -1023.9999, 6.0, 0.0, 1.0, 2.0, 3.0, 4.0});
  const std::vector<double> before(angles->data, angles->data + 9);
  seed_order(in, modgrad, angles);
  EXPECT_EQ(std::vector<double>(angles->data, angles->data + 9), before);
  free_image_double(modgrad);
  free_image_double(angles);
  free_image_double(in);
}

TEST(LlAngle, OneSuppliedImageIsReplacedByTheComputedField) {
  // Vertical step edge: left half 0, right half 100.
  ImageDouble* in = new_image_double(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 2; x < 4; ++x) in->data[x + 4 * y] = 100.0;
  }
  ImageDouble* supplied_angles = image_of(4, 3, std::vector<double>(12, 0.25));
  ImageDouble* angles = nullptr;
  ImageDouble* modgrad = nullptr;
  PixelListNode* list = nullptr;
  PixelListNode* mem = nullptr;
  angles = supplied_angles;
  ll_angle(in, 5.226251859505506, &list, &mem, &modgrad, &angles);
  // Fatal on purpose: if the pointer had been kept, the frees below would release the same image
  // twice.
  ASSERT_NE(angles, supplied_angles);
  EXPECT_EQ(angles->data[2 + 4], -M_PI / 2);
  EXPECT_EQ(supplied_angles->data[2 + 4], 0.25);
  free(mem);
  free_image_double(angles);
  free_image_double(modgrad);
  free_image_double(supplied_angles);
  free_image_double(in);
}

TEST(ImageGradientField, StepEdgeBordersAndThreshold) {
  // Left half 0, right half 100 on a 4 x 3 image.
  ImageDouble* in = new_image_double(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 2; x < 4; ++x) in->data[x + 4 * y] = 100.0;
  }
  ImageDouble* angles = nullptr;
  ImageDouble* modgrad = nullptr;
  image_gradient_field(in, 5.226251859505506, &angles, &modgrad);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(angles->data[x], ANGLE_UNDEFINED);
    EXPECT_EQ(modgrad->data[x], 0.0);
  }
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(angles->data[4 * y], ANGLE_UNDEFINED);
    EXPECT_EQ(modgrad->data[4 * y], 0.0);
  }
  for (int y = 1; y < 3; ++y) {
    // Just right of the edge: gx = 200, gy = 0, magnitude 100, angle atan2(-200, 0).
    EXPECT_EQ(modgrad->data[2 + 4 * y], 100.0);
    // Exact comparison works because atan2 of a negative number and zero is exactly the double
    // -M_PI / 2.
    EXPECT_EQ(angles->data[2 + 4 * y], -M_PI / 2);
    // Flat windows are at or below the threshold.
    EXPECT_EQ(modgrad->data[1 + 4 * y], 0.0);
    EXPECT_EQ(angles->data[1 + 4 * y], ANGLE_UNDEFINED);
    // Column 3 is flat too, as its window covers columns 2 and 3, both 100.
    EXPECT_EQ(angles->data[3 + 4 * y], ANGLE_UNDEFINED);
  }
  free_image_double(angles);
  free_image_double(modgrad);
  free_image_double(in);
}
