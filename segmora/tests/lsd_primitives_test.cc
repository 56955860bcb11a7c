/*
 * Exercises the building blocks of the detector core one by one: the growing n-tuple list, image
 * allocation, the Gaussian kernel, border mirroring, the resampler and the fatal error exit.
 * Results are compared with small cases worked out by hand, and invalid arguments with their
 * message and exit status 1. The sampler test takes its expected value from gaussian_kernel, so it
 * relies on the kernel tests to establish that the taps themselves are right.
 */
#include "lsd/lsd_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include "lsd_test_support.h"

using lsd_testing::lsd_error;
using lsd_testing::use_threadsafe_death_tests;

TEST(NTupleList, CapacityDoublesAsTuplesAreAppended) {
  NTupleList* list = new_ntuple_list(7);
  EXPECT_EQ(list->capacity, 1u);
  EXPECT_EQ(list->size, 0u);
  // Capacity after appending tuple 1, 2, ... 5.
  const uint32_t expected[] = {1, 2, 4, 4, 8};
  // A full list doubles before it takes another tuple: tuples 2, 3 and 5 arrive when 1, 2 and 4
  // slots are all taken.
  for (int t = 0; t < 5; ++t) {
    add_7tuple(list, t, t + 0.1, t + 0.2, t + 0.3, t + 0.4, t + 0.5, t + 0.6);
    EXPECT_EQ(list->capacity, expected[t]) << "after tuple " << t + 1;
  }
  ASSERT_EQ(list->size, 5u);
  for (int t = 0; t < 5; ++t) {
    // Tuple t starts at index 7t, and all are read back after the last enlargement, so values lost
    // on the way would show. The comparison tolerates rounding, because t + 0.3 and t + 0.1 * 3
    // can differ in the last bits.
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(list->values[t * 7 + i], t + 0.1 * i);
  }
  free_ntuple_list(list);
}

namespace {

// A list of `dim` that holds storage but has room for no tuple.
NTupleList no_room(uint32_t dim) {
  // Zero capacity is a case of its own: doubling it gives zero again, so growth could never make
  // room even though the storage pointer is valid.
  NTupleList list;
  list.size = 0;
  list.capacity = 0;
  list.dim = dim;
  list.values = static_cast<double*>(malloc(8));
  return list;
}

}  // namespace

TEST(NTupleListDeathTest, InvalidUseEndsTheProcess) {
  // Has to come before the first EXPECT_EXIT, which reads the style when it starts its child
  // process.
  use_threadsafe_death_tests();
  EXPECT_EXIT(new_ntuple_list(0), testing::ExitedWithCode(1),
              lsd_error("new_ntuple_list: 'dim' must be positive."));
  EXPECT_EXIT(
      {
        NTupleList* list = new_ntuple_list(3);
        add_7tuple(list, 1, 2, 3, 4, 5, 6, 7);
      },
      testing::ExitedWithCode(1), lsd_error("add_7tuple: the n-tuple must be a 7-tuple."));
  // Doubling a capacity of 2^31 no longer fits the 32-bit capacity: refused before realloc.
  EXPECT_EXIT(
      {
        NTupleList list;
        list.size = 0x80000000u;
        list.capacity = 0x80000000u;
        list.dim = 7;
        list.values = static_cast<double*>(malloc(8));
        enlarge_ntuple_list(&list);
      },
      testing::ExitedWithCode(1), lsd_error("not enough memory."));
  // Lists without storage, or none at all.
  EXPECT_EXIT(enlarge_ntuple_list(nullptr), testing::ExitedWithCode(1),
              lsd_error("enlarge_ntuple_list: invalid n-tuple."));
  EXPECT_EXIT(
      {
        NTupleList list = no_room(7);
        enlarge_ntuple_list(&list);
      },
      testing::ExitedWithCode(1), lsd_error("enlarge_ntuple_list: invalid n-tuple."));
  // Capacity 1 with size 0 leaves room for a tuple, so no enlargement is due and the null storage
  // is the only defect.
  EXPECT_EXIT(
      {
        NTupleList list = no_room(7);
        list.capacity = 1;
        list.values = nullptr;
        add_7tuple(&list, 1, 2, 3, 4, 5, 6, 7);
      },
      testing::ExitedWithCode(1), lsd_error("add_7tuple: invalid n-tuple input."));
  EXPECT_EXIT(free_ntuple_list(nullptr), testing::ExitedWithCode(1),
              lsd_error("free_ntuple_list: invalid n-tuple input."));
}

TEST(ImageDeathTest, ZeroDimensionOrNoImageEndsTheProcess) {
  use_threadsafe_death_tests();
  // Sizes whose byte count does not fit in size_t.
  EXPECT_EXIT(lsd_array_bytes(std::numeric_limits<size_t>::max() / 4, 8),
              testing::ExitedWithCode(1), lsd_error("not enough memory."));
  // The largest count of 8-byte elements that still fits; the count refused above is about twice
  // that.
  EXPECT_EQ(lsd_array_bytes(std::numeric_limits<size_t>::max() / 8, 8),
            std::numeric_limits<size_t>::max() / 8 * 8);
  EXPECT_EXIT(new_image_double(0, 5), testing::ExitedWithCode(1),
              lsd_error("new_image_double: invalid image size."));
  EXPECT_EXIT(new_image_char(5, 0), testing::ExitedWithCode(1),
              lsd_error("new_image_char: invalid image size."));
  EXPECT_EXIT(free_image_double(nullptr), testing::ExitedWithCode(1),
              lsd_error("free_image_double: invalid input image."));
  EXPECT_EXIT(free_image_char(nullptr), testing::ExitedWithCode(1),
              lsd_error("free_image_char: invalid input image."));
}

TEST(Image, NewImagesAreZeroFilled) {
  ImageDouble* d = new_image_double(3, 2);
  ImageChar* c = new_image_char(3, 2);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(d->data[i], 0.0);
    EXPECT_EQ(c->data[i], 0);
  }
  free_image_double(d);
  free_image_char(c);
}

TEST(GaussianKernel, TapsSumToOneAndPeakAtTheMean) {
  // All three means round to tap 3; 3.4 and 2.75 shift the kernel to either side of it, so the sum
  // has to hold without symmetry too.
  for (double mean : {3.0, 3.4, 2.75}) {
    NTupleList* kernel = new_ntuple_list(7);
    gaussian_kernel(kernel, 0.6, mean);
    EXPECT_EQ(kernel->size, 1u);
    const double sum = std::accumulate(kernel->values, kernel->values + 7, 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-12) << "mean " << mean;
    const int peak =
        static_cast<int>(std::max_element(kernel->values, kernel->values + 7) - kernel->values);
    EXPECT_EQ(peak, static_cast<int>(std::lround(mean))) << "mean " << mean;
    free_ntuple_list(kernel);
  }
}

TEST(GaussianKernel, AllTapsUnderflowingStayZeroInsteadOfNan) {
  NTupleList* kernel = new_ntuple_list(3);
  // Tap 0 lies 1000 / 0.001 = 1,000,000 sigmas from the mean, so its exponential, about
  // exp(-5e11), is 0 in a double, and the other two taps fare the same. The sum is then 0, and
  // dividing by it would give NaN.
  gaussian_kernel(kernel, 1e-3, 1000.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kernel->values[i], 0.0);
  free_ntuple_list(kernel);
}

TEST(GaussianKernelDeathTest, InvalidArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  EXPECT_EXIT(
      {
        NTupleList* kernel = new_ntuple_list(3);
        gaussian_kernel(kernel, 0.0, 1.0);
      },
      testing::ExitedWithCode(1), lsd_error("gaussian_kernel: 'sigma' must be positive."));
  EXPECT_EXIT(gaussian_kernel(nullptr, 0.6, 1.0), testing::ExitedWithCode(1),
              lsd_error("gaussian_kernel: invalid n-tuple 'kernel'."));
  // A list with storage but no room for a single tap.
  EXPECT_EXIT(
      {
        NTupleList kernel = no_room(3);
        gaussian_kernel(&kernel, 0.6, 1.0);
      },
      testing::ExitedWithCode(1), lsd_error("enlarge_ntuple_list: invalid n-tuple."));
}

// The pattern repeats every 8 indices, twice the row length, with each border pixel read twice in
// a row. For example, -9 + 16 = 7 falls in the mirrored half and gives 7 - 7 = 0, while 12 - 8 = 4
// gives 7 - 4 = 3.
TEST(MirrorIndex, ReflectsAtBothBorders) {
  // A row of 4 pixels p0 ... p3: taps -2, -1, 4, 5 read p1, p0, p3, p2.
  const struct {
    long long j;
    long long expected;
  } cases[] = {{-2, 1}, {-1, 0}, {0, 0}, {3, 3}, {4, 3}, {5, 2}, {8, 0}, {-9, 0}, {12, 3}};
  for (const auto& c : cases) EXPECT_EQ(mirror_index(c.j, 4), c.expected) << "j = " << c.j;
}

TEST(GaussianSampler, OutputSizeFollowsTheScale) {
  ImageDouble* in = new_image_double(10, 7);
  for (int i = 0; i < 70; ++i) in->data[i] = i % 10;
  ImageDouble* same = gaussian_sampler(in, 1.0, 0.6);
  EXPECT_EQ(same->cols, 10u);
  EXPECT_EQ(same->rows, 7u);
  ImageDouble* half = gaussian_sampler(in, 0.5, 0.6);
  EXPECT_EQ(half->cols, 5u);
  // 7 * 0.5 = 3.5 rows become 4.
  EXPECT_EQ(half->rows, 4u);
  free_image_double(same);
  free_image_double(half);
  free_image_double(in);
}

TEST(GaussianSampler, ScaleOneSmoothsWithSevenMirroredTaps) {
  // A row of 4 pixels: with h = 3, the output at x = 0 weighs taps -3 ... 3, mirrored to
  // pixels 2, 1, 0, 0, 1, 2, 3.
  ImageDouble* in = new_image_double(4, 1);
  const double p[4] = {1.0, 10.0, 100.0, 1000.0};
  for (int i = 0; i < 4; ++i) in->data[i] = p[i];
  NTupleList* kernel = new_ntuple_list(7);
  // A mean of 3.0 puts the peak on the middle tap, which belongs to offset 0; tap i therefore
  // reads offset i - 3.
  gaussian_kernel(kernel, 0.6, 3.0);
  const int read[7] = {2, 1, 0, 0, 1, 2, 3};
  double horizontal = 0.0;
  for (int i = 0; i < 7; ++i) horizontal += p[read[i]] * kernel->values[i];
  // The single row is mirrored onto itself vertically, so the vertical pass keeps the value.
  ImageDouble* out = gaussian_sampler(in, 1.0, 0.6);
  EXPECT_NEAR(out->data[0], horizontal, 1e-9);
  free_ntuple_list(kernel);
  free_image_double(out);
  free_image_double(in);
}

TEST(GaussianSampler, OnePixelUpsampledKeepsItsValue) {
  ImageDouble* in = new_image_double(1, 1);
  in->data[0] = 42.0;
  // With a single pixel, each mirrored index lands on it, so an output is 42 times the sum of the
  // taps and stays 42 only if they sum to one.
  ImageDouble* out = gaussian_sampler(in, 3.0, 0.6);
  ASSERT_EQ(out->cols, 3u);
  ASSERT_EQ(out->rows, 3u);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out->data[i], 42.0, 1e-12);
  free_image_double(out);
  free_image_double(in);
}

// The scale of 3e9 would turn 2 columns into 6e9, past the 32-bit limit of about 4.29e9.
TEST(GaussianSamplerDeathTest, InvalidArgumentsEndTheProcess) {
  use_threadsafe_death_tests();
  // No image, and images of no pixels that still hold a buffer.
  double pixel = 0.0;
  // Buffer, width and height are each invalid in one image while the other two are valid, so no
  // check can hide behind another.
  for (const ImageDouble image :
       {ImageDouble{nullptr, 2, 2}, ImageDouble{&pixel, 0, 1}, ImageDouble{&pixel, 1, 0}}) {
    EXPECT_EXIT(gaussian_sampler(&image, 0.5, 0.6), testing::ExitedWithCode(1),
                lsd_error("gaussian_sampler: invalid image."))
        << image.cols << " x " << image.rows;
  }
  EXPECT_EXIT(gaussian_sampler(nullptr, 0.5, 0.6), testing::ExitedWithCode(1),
              lsd_error("gaussian_sampler: invalid image."));
  // An output side beyond 32 bits is refused before anything is allocated.
  EXPECT_EXIT(
      {
        ImageDouble* in = new_image_double(2, 2);
        gaussian_sampler(in, 3e9, 0.6);
      },
      testing::ExitedWithCode(1),
      lsd_error("gaussian_sampler: the output image size exceeds the handled size."));
  EXPECT_EXIT(
      {
        ImageDouble* in = new_image_double(2, 2);
        gaussian_sampler(in, 0.0, 0.6);
      },
      testing::ExitedWithCode(1), lsd_error("gaussian_sampler: 'scale' must be positive."));
  // NaN compares false with everything, so testing for sigma_scale <= 0 alone would let it
  // through.
  EXPECT_EXIT(
      {
        ImageDouble* in = new_image_double(2, 2);
        gaussian_sampler(in, 1.0, std::nan(""));
      },
      testing::ExitedWithCode(1), lsd_error("gaussian_sampler: 'sigma_scale' must be positive."));
}

TEST(LsdFailDeathTest, PrintsTheMessageAndExitsWithStatusOne) {
  use_threadsafe_death_tests();
  // Anchored at both ends, so the whole error output has to be this one line; the other death
  // tests accept the message anywhere in it.
  EXPECT_EXIT(lsd_fail("some message."), testing::ExitedWithCode(1),
              "^" + lsd_error("some message.") + "$");
}
