#pragma once

// The gradient field as the driver computes it: image_gradient_field's magnitude and angle
// images, the same bit for bit, built on row strips in parallel.

#include "lsd/lsd_primitives.h"

// image_gradient_field, computed on row strips in parallel, with the angles of whole-number
// differences read from DifferenceAngleTable once it is built (the first image of a million
// pixels or more builds it); bit-identical.
void image_gradient_field_parallel(const ImageDouble* in, double threshold, ImageDouble** angles,
                                   ImageDouble** modgrad);
