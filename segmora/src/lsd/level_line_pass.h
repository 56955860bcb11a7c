#pragma once

// The level-line pass as the driver runs it: the same magnitude and angle images and the same
// seed order as image_gradient_field and ll_angle give, built faster. The gradient runs over
// row strips in parallel, and the seeds come as one array in list order from a counting sort,
// without the pixels whose angle is ANGLE_UNDEFINED (the driver would skip them anyway, and
// the angle image does not change while regions grow).

#include <cstddef>

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

// image_gradient_field, computed on row strips in parallel; bit-identical.
void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad);

// Writes into seeds[0 .. count - 1] the pixels of ll_angle's seed list for `modgrad`, in the
// list's order (magnitude bins from the highest down, each bin in column-by-column order),
// leaving out those whose angle in `angles` is ANGLE_UNDEFINED; returns count. `seeds` has
// room for every pixel. Both images have the same size.
size_t seed_order(const ImageDouble* modgrad, const ImageDouble* angles, PixelPoint* seeds);
