#pragma once

// Building blocks of the line segment detector core: the fatal-error reporter, a growable
// list of fixed-size tuples of doubles, images of doubles and of bytes, a sampled Gaussian
// kernel and the Gaussian filter-and-resample step. Every buffer comes from malloc/calloc/
// realloc and goes back with free; the core reports every failure through lsd_fail.

#include <cstddef>
#include <cstdint>

// A list of tuples of `dim` doubles; tuple t is values[t*dim] ... values[t*dim + dim - 1].
struct NTupleList {
  uint32_t size;
  uint32_t capacity;
  uint32_t dim;
  double* values;
};

// cols x rows pixels, row after row; pixel (x, y) is data[x + y*cols], (0, 0) is the centre
// of the first pixel.
struct ImageDouble {
  double* data;
  uint32_t cols;
  uint32_t rows;
};

struct ImageChar {
  unsigned char* data;
  uint32_t cols;
  uint32_t rows;
};

// Prints "LSD Error: <message>" on stderr and ends the process with status 1.
[[noreturn]] void lsd_fail(const char* message);

// Byte size of `count` elements of `elem_size` bytes; a request that does not fit in size_t
// fails like a failed allocation.
size_t lsd_array_bytes(size_t count, size_t elem_size);

// Asks the kernel to back the block's whole 2 MiB pages with huge pages: the detector reads its
// per-pixel images in seed order, all over the image, and small pages would cost a page walk
// for almost every seed.
void advise_huge_pages(void* block, size_t bytes);

NTupleList* new_ntuple_list(uint32_t dim);
void enlarge_ntuple_list(NTupleList* list);
void add_7tuple(NTupleList* list, double v1, double v2, double v3, double v4, double v5, double v6,
                double v7);
void free_ntuple_list(NTupleList* list);

ImageDouble* new_image_double(uint32_t cols, uint32_t rows);
void free_image_double(ImageDouble* image);
ImageChar* new_image_char(uint32_t cols, uint32_t rows);
void free_image_char(ImageChar* image);
// Header around a caller's buffer; free_image_double must not be used on it (free the
// record alone).
ImageDouble* wrap_image_double(double* data, uint32_t cols, uint32_t rows);

// Fills the kernel's single tuple with a Gaussian of `sigma` centred at the fractional tap
// index `mean`, normalised to sum 1.
void gaussian_kernel(NTupleList* kernel, double sigma, double mean);

// Index of the pixel read for tap index j on a line of `length` pixels, mirrored at both
// borders (-1 reads 0, length reads length - 1).
long long mirror_index(long long j, long long length);

// Gaussian-filtered copy of `in` resampled by `scale`; the caller owns the result.
ImageDouble* gaussian_sampler(const ImageDouble* in, double scale, double sigma_scale);
