/*
 * Provides the storage that the detector works on and the Gaussian resampling of its input. Images
 * and tuple lists are a malloc'd header plus a separate data block, so each needs two frees,
 * except a wrapped image, whose data stays with the caller. Every failed check or allocation goes
 * through lsd_fail and ends the process, which is why the constructors never return null. The
 * resampler builds on the rest: it takes two zeroed images and a one-tuple list as its kernel,
 * refills that kernel for each output column and row, and hands only the final image to its
 * caller.
 */
#include "lsd/lsd_primitives.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <limits>

// Never returns, and the checks in this code rely on that: the statements after a failed test
// would otherwise go on with the bad value.
void lsd_fail(const char* message) {
  fprintf(stderr, "LSD Error: %s\n", message);
  exit(EXIT_FAILURE);
}

// Dividing the limit by elem_size tests for overflow without performing the multiplication that
// could wrap.
size_t lsd_array_bytes(size_t count, size_t elem_size) {
  if (elem_size != 0 && count > std::numeric_limits<size_t>::max() / elem_size) {
    lsd_fail("not enough memory.");
  }
  return count * elem_size;
}

void advise_huge_pages(void* block, size_t bytes) {
  // Only whole 2 MiB pages inside the block can be backed by huge pages; smaller blocks are
  // left alone. The advice is a hint: a kernel that declines it changes nothing.
  constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
  // The start is rounded up and the end down to 2 MiB boundaries. A 4 MiB block at address 3 MiB
  // spans 3 to 7 MiB, so only 4 to 6 MiB is advised.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  // A small block can round to an end below its begin; testing first keeps the unsigned difference
  // from wrapping to a huge length.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

NTupleList* new_ntuple_list(uint32_t dim) {
  if (dim == 0) lsd_fail("new_ntuple_list: 'dim' must be positive.");
  NTupleList* list = static_cast<NTupleList*>(malloc(sizeof(NTupleList)));
  if (list == nullptr) lsd_fail("not enough memory.");
  list->size = 0;
  // Capacity counts tuples, not doubles. It starts at 1 because growth is by doubling, which would
  // never leave 0.
  list->capacity = 1;
  list->dim = dim;
  list->values = static_cast<double*>(malloc(lsd_array_bytes(dim, sizeof(double))));
  if (list->values == nullptr) lsd_fail("not enough memory.");
  return list;
}

void enlarge_ntuple_list(NTupleList* list) {
  if (list == nullptr || list->values == nullptr || list->capacity == 0) {
    lsd_fail("enlarge_ntuple_list: invalid n-tuple.");
  }
  // A capacity that no longer fits its 32-bit field, or whose storage does not fit in
  // size_t, is a request no allocator can meet.
  if (list->capacity > std::numeric_limits<uint32_t>::max() / 2) lsd_fail("not enough memory.");
  const uint32_t capacity = 2 * list->capacity;
  // Both products are checked in turn, tuples times dim and then times the size of a double, since
  // either may overflow.
  const size_t bytes = lsd_array_bytes(lsd_array_bytes(capacity, list->dim), sizeof(double));
  // realloc may move the block, so pointers into the old values must not be kept across an append.
  double* values = static_cast<double*>(realloc(list->values, bytes));
  if (values == nullptr) lsd_fail("not enough memory.");
  list->values = values;
  list->capacity = capacity;
}

void add_7tuple(NTupleList* list, double v1, double v2, double v3, double v4, double v5, double v6,
                double v7) {
  if (list->dim != 7) lsd_fail("add_7tuple: the n-tuple must be a 7-tuple.");
  if (list->size == list->capacity) enlarge_ntuple_list(list);
  if (list->values == nullptr) lsd_fail("add_7tuple: invalid n-tuple input.");
  // Computed after any enlargement, because the storage may have moved. The cast makes the offset
  // a size_t product instead of a 32-bit one that could wrap.
  double* t = list->values + static_cast<size_t>(list->size) * 7;
  t[0] = v1;
  t[1] = v2;
  t[2] = v3;
  t[3] = v4;
  t[4] = v5;
  t[5] = v6;
  t[6] = v7;
  list->size += 1;
}

// Fits a list that still owns its values. The drivers, which return the values array to their
// caller, free the header alone.
void free_ntuple_list(NTupleList* list) {
  if (list == nullptr || list->values == nullptr) {
    lsd_fail("free_ntuple_list: invalid n-tuple input.");
  }
  free(list->values);
  free(list);
}

ImageDouble* new_image_double(uint32_t cols, uint32_t rows) {
  if (cols == 0 || rows == 0) lsd_fail("new_image_double: invalid image size.");
  ImageDouble* image = static_cast<ImageDouble*>(malloc(sizeof(ImageDouble)));
  if (image == nullptr) lsd_fail("not enough memory.");
  const size_t pixels = static_cast<size_t>(cols) * rows;
  // Called for its overflow check alone; the result is not needed, as calloc takes the two factors
  // separately.
  lsd_array_bytes(pixels, sizeof(double));
  image->data = static_cast<double*>(calloc(pixels, sizeof(double)));
  if (image->data == nullptr) lsd_fail("not enough memory.");
  advise_huge_pages(image->data, pixels * sizeof(double));
  image->cols = cols;
  image->rows = rows;
  return image;
}

void free_image_double(ImageDouble* image) {
  if (image == nullptr || image->data == nullptr) {
    lsd_fail("free_image_double: invalid input image.");
  }
  free(image->data);
  free(image);
}

ImageChar* new_image_char(uint32_t cols, uint32_t rows) {
  if (cols == 0 || rows == 0) lsd_fail("new_image_char: invalid image size.");
  ImageChar* image = static_cast<ImageChar*>(malloc(sizeof(ImageChar)));
  if (image == nullptr) lsd_fail("not enough memory.");
  const size_t pixels = static_cast<size_t>(cols) * rows;
  image->data = static_cast<unsigned char*>(calloc(pixels, sizeof(unsigned char)));
  if (image->data == nullptr) lsd_fail("not enough memory.");
  advise_huge_pages(image->data, pixels);
  image->cols = cols;
  image->rows = rows;
  return image;
}

void free_image_char(ImageChar* image) {
  if (image == nullptr || image->data == nullptr) {
    lsd_fail("free_image_char: invalid input image.");
  }
  free(image->data);
  free(image);
}

// Allocates a header only and borrows `data`. Release it with plain free: free_image_double would
// also free the caller's buffer.
ImageDouble* wrap_image_double(double* data, uint32_t cols, uint32_t rows) {
  ImageDouble* image = static_cast<ImageDouble*>(malloc(sizeof(ImageDouble)));
  if (image == nullptr) lsd_fail("not enough memory.");
  image->data = data;
  image->cols = cols;
  image->rows = rows;
  return image;
}

// Overwrites the list's first tuple with dim Gaussian taps centred on `mean`, which may be
// fractional, and scales them to sum to 1. With dim 3, sigma 1 and mean 1 the raw taps 0.607, 1,
// 0.607 become about 0.274, 0.452, 0.274.
void gaussian_kernel(NTupleList* kernel, double sigma, double mean) {
  if (kernel == nullptr || kernel->values == nullptr) {
    lsd_fail("gaussian_kernel: invalid n-tuple 'kernel'.");
  }
  if (sigma <= 0.0) lsd_fail("gaussian_kernel: 'sigma' must be positive.");
  if (kernel->capacity < 1) lsd_fail("enlarge_ntuple_list: invalid n-tuple.");
  kernel->size = 1;
  double sum = 0.0;
  for (uint32_t i = 0; i < kernel->dim; ++i) {
    const double v = (i - mean) / sigma;
    kernel->values[i] = exp(-0.5 * v * v);
    sum += kernel->values[i];
  }
  // A sum of 0 (every tap underflowed) would turn every tap into NaN: leave them at 0.
  if (sum > 0.0) {
    for (uint32_t i = 0; i < kernel->dim; ++i) kernel->values[i] /= sum;
  }
}

// Reflects an index at the borders with the edge pixel repeated: for length 4, -1 gives 0, 4 gives
// 3 and 5 gives 2.
long long mirror_index(long long j, long long length) {
  const long long period = 2 * length;
  // Same result as adding or subtracting the period until j lies in [0, period), without
  // the loop for far-away taps of a wide kernel.
  j %= period;
  // The remainder takes the sign of j in C++, so a negative one is moved up into the period.
  if (j < 0) j += period;
  if (j >= length) j = period - 1 - j;
  return j;
}

ImageDouble* gaussian_sampler(const ImageDouble* in, double scale, double sigma_scale) {
  if (in == nullptr || in->data == nullptr || in->cols == 0 || in->rows == 0) {
    lsd_fail("gaussian_sampler: invalid image.");
  }
  // Written as !(v > 0) so that a NaN is refused too.
  if (!(scale > 0.0)) lsd_fail("gaussian_sampler: 'scale' must be positive.");
  if (!(sigma_scale > 0.0)) lsd_fail("gaussian_sampler: 'sigma_scale' must be positive.");
  // Tested in double before the casts below, since converting an out-of-range double to uint32_t
  // is undefined.
  if (in->cols * scale > 4294967295.0 || in->rows * scale > 4294967295.0) {
    lsd_fail("gaussian_sampler: the output image size exceeds the handled size.");
  }
  // Rounding up keeps at least one pixel per side: 5 columns at scale 0.5 give 3.
  const uint32_t N = static_cast<uint32_t>(ceil(in->cols * scale));
  const uint32_t M = static_cast<uint32_t>(ceil(in->rows * scale));
  ImageDouble* tmp = new_image_double(N, in->rows);
  ImageDouble* out = new_image_double(N, M);

  // Shrinking widens the blur in input pixels: sigma_scale 0.6 at scale 0.8 gives sigma 0.75. The
  // half-width below is where the Gaussian has dropped to 1/1000 of its peak, here ceil(2.79) = 3,
  // hence 7 taps.
  const double sigma = scale < 1.0 ? sigma_scale / scale : sigma_scale;
  const double half = ceil(sigma * sqrt(6.0 * log(10.0)));
  // A kernel whose 2h + 1 taps do not fit the tuple size cannot be allocated.
  if (!(half <= (std::numeric_limits<uint32_t>::max() - 1) / 2)) lsd_fail("not enough memory.");
  const long long h = static_cast<long long>(half);
  NTupleList* kernel = new_ntuple_list(static_cast<uint32_t>(1 + 2 * h));
  const long long cols = in->cols;
  const long long rows = in->rows;

  // First pass, along the rows: the width becomes N while the height stays that of the input. The
  // kernel depends on x alone, so one serves the whole column.
  for (uint32_t x = 0; x < N; ++x) {
    const double sx = x / scale;
    const long long ix = static_cast<long long>(floor(sx + 0.5));
    // The taps are centred on the whole pixel ix, and the mean carries the remaining fraction. At
    // scale 0.8 with h = 3, x = 1 gives sx = 1.25, ix = 1 and mean 3.25.
    gaussian_kernel(kernel, sigma, static_cast<double>(h) + sx - static_cast<double>(ix));
    for (long long y = 0; y < rows; ++y) {
      double sum = 0.0;
      for (long long i = 0; i <= 2 * h; ++i) {
        const long long j = mirror_index(ix - h + i, cols);
        sum += in->data[j + y * cols] * kernel->values[i];
      }
      tmp->data[x + y * static_cast<long long>(N)] = sum;
    }
  }

  // Second pass, down the columns of tmp, so it needs the first pass complete: a tap may read any
  // nearby or mirrored row.
  for (uint32_t y = 0; y < M; ++y) {
    const double sy = y / scale;
    const long long iy = static_cast<long long>(floor(sy + 0.5));
    gaussian_kernel(kernel, sigma, static_cast<double>(h) + sy - static_cast<double>(iy));
    for (long long x = 0; x < N; ++x) {
      double sum = 0.0;
      for (long long i = 0; i <= 2 * h; ++i) {
        const long long j = mirror_index(iy - h + i, rows);
        sum += tmp->data[x + j * static_cast<long long>(N)] * kernel->values[i];
      }
      out->data[x + static_cast<long long>(y) * N] = sum;
    }
  }

  free_ntuple_list(kernel);
  free_image_double(tmp);
  return out;
}
