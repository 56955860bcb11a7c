#pragma once

// The region of every seed, grown as the driver's seed loop grows them one after the other,
// with the growing spread over horizontal strips of the image that run in parallel.

#include <cstddef>
#include <functional>

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

// Receives a region (its pixels, their count, its mean level-line angle); the pixels stay
// valid until the call returns.
using RegionSink = std::function<void(const PixelPoint* reg, int size, double angle)>;

// What the seed loop reads. `alone` is mark_isolated's image of `angles` when `seed_alone`
// holds its flag for every seed (as seed_order copies them), both null otherwise; `modgrad`
// and `max_magnitude` are the magnitudes the seeds were ordered by and their largest value.
struct SeedRegionInput {
  const ImageDouble* angles;
  const PixelPoint* seeds;
  size_t seed_count;
  const unsigned char* seed_alone;
  const unsigned char* alone;
  const ImageDouble* modgrad;
  double max_magnitude;
  double prec;
  int min_region_size;
};

// Grows in.seeds[0 .. in.seed_count - 1] in that order as this loop does, on a used image
// that starts free:
//
//   for each seed s: skip it if its pixel is used; else if seed_alone != nullptr and
//   seed_alone[s], mark its pixel used; else region_grow from it with `prec`, and pass the
//   region to `sink` when it has at least min_region_size pixels.
//
// The sink sees the same regions in the same order, bit for bit, for any strip count
// (`strips`, at most one per row; 0 for a few per OpenCV thread, at most 16). The strips are
// grown at once, each on its own seeds; a region that reaches beyond its strip, and every
// later region whose pixels or neighbours a difference could reach, is then grown again in
// seed order.
void grow_seed_regions(const SeedRegionInput& in, int strips, const RegionSink& sink);
