#pragma once

// The level-line pass as the driver runs it: the same magnitude and angle images and the same
// seed order as image_gradient_field and ll_angle give, built faster. The gradient runs over
// row strips in parallel, and the seeds come as one array in list order from a counting sort,
// without the pixels whose angle is ANGLE_UNDEFINED (the driver would skip them anyway, and
// the angle image does not change while regions grow).

#include <cstddef>

#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

// The image's own angle image, computed pixel by pixel when first read: validating
// rectangles against it (with supplied fields) reads only the pixels they cover.
struct LazyImageAngles {
  const ImageDouble* image;
  double threshold;
  double log_tests;
  unsigned char* known;  // cols x rows, zero where not yet computed
  double* values;        // cols x rows, valid where known
  double at(int x, int y);
};

// rect_nfa counting aligned pixels on a LazyImageAngles (`context`): the same walk, the same
// counts, the same value.
double rect_nfa_on_lazy_angles(const RegionRect* rec, void* context);

// image_gradient_field, computed on row strips in parallel, with the angles of whole-number
// differences read from DifferenceAngleTable once it is built (the first image of a million
// pixels or more builds it); bit-identical.
void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad);

// Writes into seeds[0 .. count - 1] the pixels of ll_angle's seed list for `modgrad`, in the
// list's order (magnitude bins from the highest down, each bin in column-by-column order),
// leaving out those whose angle in `angles` is ANGLE_UNDEFINED; returns count. `seeds` has
// room for every pixel. Both images have the same size.
// When `alone` and `seed_alone` are given, also copies alone's flag of each seed into
// seed_alone[0 .. count - 1]. When `max_magnitude` is given, it receives the largest
// magnitude, the one the bins are scaled by.
size_t seed_order(const ImageDouble* modgrad, const ImageDouble* angles, PixelPoint* seeds,
                  const unsigned char* alone = nullptr, unsigned char* seed_alone = nullptr,
                  double* max_magnitude = nullptr);

// alone[p] = 1 for a pixel with an angle none of whose 8 neighbours in the image has an angle
// within `prec` of it, by region_grow's own alignment test against the seed's angle: grown
// from p, the region stays p alone whatever is used already. 0 for every other pixel. Rows run
// in parallel.
void mark_isolated(const ImageDouble* angles, double prec, unsigned char* alone);
