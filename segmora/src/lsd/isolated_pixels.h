#pragma once

// Pixels whose region would be the seed alone: the driver marks such seeds used without
// growing them, which spares reading their neighbourhood at a random place of the image.

#include "lsd/lsd_primitives.h"

// alone[p] = 1 for a pixel with an angle none of whose 8 neighbours in the image has an angle
// within `prec` of it, by region_grow's own alignment test against the seed's angle: grown
// from p, the region stays p alone whatever is used already. 0 for every other pixel. Rows run
// in parallel.
void mark_isolated(const ImageDouble* angles, double prec, unsigned char* alone);
