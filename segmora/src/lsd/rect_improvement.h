#pragma once

// Refinement of a fitted rectangle: a fixed sequence of tighter and narrower variants, the
// best of which by -log10(NFA) replaces it.

#include "lsd/lsd_primitives.h"
#include "lsd/region_growing.h"

void rect_copy(const RegionRect* in, RegionRect* out);

// Replaces *rec by its best variant against `angles` and returns that variant's -log10(NFA).
// The driver runs it, or improve_rect_with on the lazily computed image angles.
double improve_rect(RegionRect* rec, const ImageDouble* angles, double log_tests,
                    double min_log_nfa);

// improve_rect with the rectangle evaluation supplied by the caller (improve_rect passes
// rect_nfa), so that the sequence of trials can be observed on its own.
using RectEvaluation = double (*)(const RegionRect* rec, void* context);
double improve_rect_with(RegionRect* rec, RectEvaluation evaluate, void* context,
                         double min_log_nfa);
