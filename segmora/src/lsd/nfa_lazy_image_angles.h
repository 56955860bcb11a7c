#pragma once

// With supplied fields, the driver validates rectangles against the image's own angles
// (nfa_on_image_gradient). It never grows regions on them, so it computes them only where a
// rectangle reads them, instead of the whole field image_gradient_field would give.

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
