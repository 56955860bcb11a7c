#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>

#include "parallel_loop.h"

// Runs `body(first_row, end_row)` over consecutive row strips of an image with `rows` rows
// and `cols` columns, strips in parallel on OpenCV's thread pool. For loops whose every
// element comes out the same wherever a strip starts (this library's own per-pixel code):
// strips are about 64k elements, short enough for their intermediate planes to stay in cache.
template <typename Body>
void for_each_row_strip(int rows, int cols, Body&& body) {
  if (rows <= 0 || cols <= 0) return;
  const int64_t strip_rows = std::max(1, (1 << 16) / cols);
  // In 64 bits: a row count near INT_MAX would overflow the rounding up and the last end.
  const int strips = static_cast<int>((rows + strip_rows - 1) / strip_rows);
  vistrel_parallel::parallel_for(cv::Range(0, strips), [&](const cv::Range& range) {
    for (int s = range.start; s < range.end; ++s) {
      body(static_cast<int>(s * strip_rows),
           static_cast<int>(std::min<int64_t>(rows, (s + 1) * strip_rows)));
    }
  });
}

// Elements per strip of for_each_element_strip: a multiple of 1024.
constexpr size_t kElementStrip = size_t{1} << 16;
static_assert(kElementStrip % 1024 == 0, "element strips must keep OpenCV's block cuts");

// The number of strips for_each_element_strip runs over `count` elements.
inline size_t element_strip_count(size_t count) {
  return (count + kElementStrip - 1) / kElementStrip;
}

// Runs `body(strip, first, end)` over consecutive ranges [first, end) of the elements
// 0 .. count - 1 of continuous planes, numbered 0, 1, ... by `strip`, in parallel on OpenCV's
// thread pool. For OpenCV's element-wise operations applied to a range as a one-row header:
//
// those kernels run a vector loop and finish each run with scalar code, and the two do not
// always round alike; operations with a scalar operand also cut a long run into blocks of up
// to 1024 elements, each with its own scalar tail. Every range but the last holds a multiple
// of 1024 elements, so a range is cut into blocks and vectors exactly where the whole plane
// would be, and only the last range ends in the tail that the whole plane ends in, whatever
// the width of the image.
template <typename Body>
void for_each_element_strip(size_t count, Body&& body) {
  if (count == 0) return;
  const size_t strips = element_strip_count(count);
  CV_Assert(strips <= static_cast<size_t>(std::numeric_limits<int>::max()));
  vistrel_parallel::parallel_for(cv::Range(0, static_cast<int>(strips)), [&](const cv::Range& r) {
    for (int s = r.start; s < r.end; ++s) {
      const size_t first = static_cast<size_t>(s) * kElementStrip;
      body(s, first, std::min(count, first + kElementStrip));
    }
  });
}
