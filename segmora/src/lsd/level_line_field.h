#pragma once

// Level-line field of the detector core: gradient magnitude, level-line angle and the seed
// list of pixels in decreasing order of magnitude.

#include <cstdint>

#include "lsd/detect_segments.h"
#include "lsd/lsd_primitives.h"

// One pixel of the seed list; all nodes of one call live in one block.
struct PixelListNode {
  int32_t x;
  int32_t y;
  PixelListNode* next;
};

// Builds the seed list of `in` (head in *list_p, node block in *mem_p, released by the caller
// with free) and returns the angle image in force. When *modgrad and *angles both hold
// images they are used unchanged; otherwise both are replaced by images computed from `in`
// with `threshold`, which the caller then owns.
ImageDouble* ll_angle(const ImageDouble* in, double threshold, PixelListNode** list_p,
                      PixelListNode** mem_p, ImageDouble** modgrad, ImageDouble** angles);

// Magnitude and level-line angle of `in` on 2x2 windows anchored at their bottom-right pixel;
// angles at or below `threshold`, and on row 0 and column 0, are ANGLE_UNDEFINED.
void image_gradient_field(const ImageDouble* in, double threshold, ImageDouble** angles,
                          ImageDouble** modgrad);
