#pragma once

// Driver of the detector core: level-line field, region growing, rectangle fit, improvement
// and NFA validation, returning the segments as 7-tuples.

#include <cstdint>

#include "lsd/region_growing.h"

// Ends the process through lsd_fail when an image of cols x rows pixels is too large to be
// indexed by the core's 32-bit regions and seed lists.
void check_pixel_count(uint64_t cols, uint64_t rows);

// The driver's argument checks, each ending the process through lsd_fail with its message:
// the image, the ranges of scale, sigma_scale, quant, ang_th and density_th (a NaN fails
// each), supplied fields at a scale other than 1, and the pixel count.
void check_lsd_arguments(const double* image, int cols, int rows, double scale, double sigma_scale,
                         double quant, double ang_th, double density_th, bool fields_supplied);

// Whether every coordinate, the width, the centre and the angle of `r` are finite.
bool rect_is_finite(const RegionRect& r);

// log10 of the number of rectangles tested on a cols x rows angle image.
double lsd_log_tests(double cols, double rows);

// Smallest region worth fitting: a region of fewer pixels cannot reach NFA < 1 even when all
// of them are aligned.
int lsd_min_region_size(double log_tests, double p);

// Segments of the cols x rows grey image `image` as count x 7 doubles (x1, y1, x2, y2,
// width, p, -log10(NFA)), in input pixels with pixel centres at integer coordinates. The
// array is never null and is released by the caller with free. `gradnorm` and `gradangle`
// (cols x rows, angles in radians) replace the image's own field when both are given.
// Invalid parameters end the process through lsd_fail.
double* line_segment_detection(int* count_out, const double* image, int cols, int rows,
                               double scale, double sigma_scale, double quant, double ang_th,
                               double min_log_nfa, double density_th, bool nfa_on_image_gradient,
                               const double* gradnorm, const double* gradangle);
