#pragma once

// The seed order as the driver builds it: ll_angle's list, the same pixels in the same order,
// written as one array by a counting sort over column bands in parallel, without the pixels
// whose angle is ANGLE_UNDEFINED (the driver would skip them anyway, and the angle image does
// not change while regions grow).

#include <cstddef>

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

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
