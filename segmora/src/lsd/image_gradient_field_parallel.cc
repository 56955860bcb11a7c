#include "lsd/image_gradient_field_parallel.h"

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "parallel_loop.h"

#include "lsd/angle_undefined.h"
#include "lsd/difference_angle_table.h"
#include "lsd/level_line_field.h"

void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad) {
  const uint32_t cols = in->cols;
  const uint32_t rows = in->rows;
  ImageDouble* ang = new_image_double(cols, rows);
  ImageDouble* mag = new_image_double(cols, rows);

  for (uint32_t x = 0; x < cols; ++x) ang->data[x] = ANGLE_UNDEFINED;
  const double* im = in->data;
  // Most photos are 8-bit, and there atan2 takes few distinct values: the table gives them
  // for a fraction of atan2's cost, once it exists.
  const size_t pixels = static_cast<size_t>(cols) * rows;
  const DifferenceAngleTable* table =
      threshold >= 0.0 && (pixels >= DifferenceAngleTable::kWorthBuildingPixels ||
                           DifferenceAngleTable::built())
          ? &DifferenceAngleTable::instance()
          : nullptr;
  // Row by row instead of column by column: every pixel is computed on its own, so the order
  // changes nothing but the memory traffic. Row 0 and column 0 keep undefined angles and the
  // zero magnitudes that new_image_double starts with.
  vistrel_parallel::parallel_for(cv::Range(1, static_cast<int>(rows)), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const size_t row = static_cast<size_t>(y) * cols;
      ang->data[row] = ANGLE_UNDEFINED;
      double* mag_row = mag->data + row;
      double* ang_row = ang->data + row;
      const double* above = im + row - cols;
      const double* here = im + row;
      // A local copy: the stores below could alias the captured one for all the compiler
      // knows, which would reload it for every pixel.
      const double limit = threshold;
      if (table != nullptr) {
        for (uint32_t x = 1; x < cols; ++x) {
          gradient_at(above[x - 1], above[x], here[x - 1], here[x], limit, *table, mag_row[x],
                      ang_row[x]);
        }
      } else {
        for (uint32_t x = 1; x < cols; ++x) {
          gradient_at(above[x - 1], above[x], here[x - 1], here[x], limit, mag_row[x], ang_row[x]);
        }
      }
    }
  });
  *angles = ang;
  *modgrad = mag;
}
