#pragma once

#include <algorithm>
#include <numeric>

#include <opencv2/core.hpp>

#include "parallel_loop.h"

// Runs `body(first_row, end_row)` over consecutive row strips of an image with `rows` rows
// and `cols` columns, strips in parallel on OpenCV's thread pool.
//
// OpenCV's element-wise kernels run a vector loop and finish each run with scalar code, and
// the two do not always round alike; operations with a scalar operand also cut a long run
// into blocks of up to 1024 elements, each with its own scalar tail. Every strip but the last
// therefore holds a multiple of 1024 elements, so a strip of a continuous image is cut into
// blocks and vectors exactly where the whole image would be, and only the last strip ends in
// the tail that the whole image ends in. Strips are also short enough for their intermediate
// planes to stay in cache.
template <typename Body>
void for_each_row_strip(int rows, int cols, Body&& body) {
  if (rows <= 0 || cols <= 0) return;
  const int unit = 1024 / std::gcd(cols, 1024);
  // About 64k elements per strip: a few float planes of it fit in the per-core cache.
  const int wanted = std::max(1, (1 << 16) / cols);
  const int strip_rows = std::max(unit, wanted / unit * unit);
  const int strips = (rows + strip_rows - 1) / strip_rows;
  vistrel_parallel::parallel_for(cv::Range(0, strips), [&](const cv::Range& range) {
    for (int s = range.start; s < range.end; ++s) {
      body(s * strip_rows, std::min(rows, (s + 1) * strip_rows));
    }
  });
}
