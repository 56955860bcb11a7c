#pragma once

// region_grow in its straightforward form, kept to hold the library's one growth
// (grow_region_in_band.h) against: same arguments, same region, same failures.

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

void region_grow_reference(int x, int y, const ImageDouble* angles, PixelPoint* reg, int* reg_size,
                           double* reg_angle, ImageChar* used, double prec);
