#include "lsd/line_segment_detection.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "angle_constants.h"
#include "lsd/angle_undefined.h"
#include "lsd/image_gradient_field_parallel.h"
#include "lsd/isolated_pixels.h"
#include "lsd/lsd_primitives.h"
#include "lsd/nfa.h"
#include "lsd/nfa_lazy_image_angles.h"
#include "lsd/rect_improvement.h"
#include "lsd/region_growing.h"
#include "lsd/seed_order.h"
#include "lsd/seed_regions.h"

void check_pixel_count(uint64_t cols, uint64_t rows) {
  if (cols * rows > static_cast<uint64_t>(INT32_MAX)) lsd_fail("not enough memory.");
}

void check_lsd_arguments(const double* image, int cols, int rows, double scale, double sigma_scale,
                         double quant, double ang_th, double density_th, bool fields_supplied) {
  // Every range test is written so that a NaN fails it too.
  if (image == nullptr || cols <= 0 || rows <= 0) lsd_fail("invalid image input.");
  if (!(scale > 0.0)) lsd_fail("'scale' value must be positive.");
  if (!(sigma_scale > 0.0)) lsd_fail("'sigma_scale' value must be positive.");
  if (!(quant >= 0.0)) lsd_fail("'quant' value must be positive.");
  if (!(ang_th > 0.0 && ang_th < 180.0)) lsd_fail("'ang_th' value must be in the range (0,180).");
  if (!(density_th >= 0.0 && density_th <= 1.0)) {
    lsd_fail("'density_th' value must be in the range [0,1].");
  }
  // Supplied fields have the input's size; at another scale they would be read at the
  // resampled size.
  if (fields_supplied && scale != 1.0) lsd_fail("supplied gradient fields need scale 1.0.");
  check_pixel_count(static_cast<uint64_t>(cols), static_cast<uint64_t>(rows));
}

bool rect_is_finite(const RegionRect& r) {
  return std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) && std::isfinite(r.y2) &&
         std::isfinite(r.width) && std::isfinite(r.cx) && std::isfinite(r.cy) &&
         std::isfinite(r.theta);
}

double lsd_log_tests(double cols, double rows) {
  return 5.0 * (log10(cols) + log10(rows)) / 2.0 + log10(11.0);
}

int lsd_min_region_size(double log_tests, double p) {
  return static_cast<int>(-log_tests / log10(p));
}

double* line_segment_detection(int* count_out, const double* image, int cols, int rows,
                               double scale, double sigma_scale, double quant, double ang_th,
                               double min_log_nfa, double density_th, bool nfa_on_image_gradient,
                               const double* gradnorm, const double* gradangle) {
  NTupleList* out = new_ntuple_list(7);

  const bool fields_supplied = gradnorm != nullptr && gradangle != nullptr;
  check_lsd_arguments(image, cols, rows, scale, sigma_scale, quant, ang_th, density_th,
                      fields_supplied);

  const double prec = ang_th * kPi / 180.0;
  const double p = ang_th / 180.0;
  const double magnitude_threshold = quant / sin(prec);

  // The core never writes through these headers; they only carry the caller's buffers.
  ImageDouble* input = wrap_image_double(const_cast<double*>(image), cols, rows);
  ImageDouble* supplied_norm =
      gradnorm != nullptr ? wrap_image_double(const_cast<double*>(gradnorm), cols, rows) : nullptr;
  ImageDouble* supplied_angle = gradangle != nullptr
                                    ? wrap_image_double(const_cast<double*>(gradangle), cols, rows)
                                    : nullptr;

  ImageDouble* resampled = nullptr;
  if (scale != 1.0) {
    resampled = gaussian_sampler(input, scale, sigma_scale);
    check_pixel_count(resampled->cols, resampled->rows);
  }
  const ImageDouble* working = resampled != nullptr ? resampled : input;

  // The image's own field. Without supplied fields it is the field in force and, when the NFA
  // is counted on the image's gradient, also that one: both would be computed from the same
  // working image with the same threshold. With supplied fields the image's own angles only
  // serve the NFA, which reads the few pixels its rectangles cover: those are computed when
  // first read, and no seed list is ever built for them.
  const bool lazy_image_angles = fields_supplied && nfa_on_image_gradient;
  ImageDouble* image_modgrad = nullptr;
  ImageDouble* image_angles = nullptr;
  if (!fields_supplied) {
    image_gradient_field_parallel(working, magnitude_threshold, &image_angles, &image_modgrad);
  }
  const ImageDouble* modgrad = fields_supplied ? supplied_norm : image_modgrad;
  const ImageDouble* angles = fields_supplied ? supplied_angle : image_angles;

  if (resampled != nullptr) {
    free_image_double(resampled);
    resampled = nullptr;
    working = nullptr;
  }

  const uint32_t acols = angles->cols;
  const uint32_t arows = angles->rows;
  const double log_tests = lsd_log_tests(acols, arows);
  const int min_region_size = lsd_min_region_size(log_tests, p);

  const size_t pixels = static_cast<size_t>(acols) * arows;
  PixelPoint* seeds = static_cast<PixelPoint*>(malloc(lsd_array_bytes(pixels, sizeof(PixelPoint))));
  if (seeds == nullptr) lsd_fail("not enough memory.");
  // These arrays are first written by parallel loops; faulting in small pages from several
  // threads at once queues them all on the kernel's page-table locks.
  advise_huge_pages(seeds, pixels * sizeof(PixelPoint));
  // Most seeds of a photo have no aligned neighbour at all: their region is the seed alone,
  // too small to be fitted (when min_region_size exceeds 1), so such a seed only needs marking
  // used, which spares reading its neighbourhood at a random place of the image.
  const bool shortcut_alone = min_region_size > 1;
  unsigned char* alone = nullptr;
  unsigned char* seed_alone = nullptr;
  if (shortcut_alone) {
    alone = static_cast<unsigned char*>(malloc(pixels));
    seed_alone = static_cast<unsigned char*>(malloc(pixels));
    if (alone == nullptr || seed_alone == nullptr) lsd_fail("not enough memory.");
    advise_huge_pages(alone, pixels);
    advise_huge_pages(seed_alone, pixels);
    mark_isolated(angles, prec, alone);
  }
  double max_magnitude = 0.0;
  const size_t seed_count = seed_order(modgrad, angles, seeds, alone, seed_alone, &max_magnitude);

  const ImageDouble* nfa_angles = nfa_on_image_gradient ? image_angles : angles;
  LazyImageAngles lazy{input, magnitude_threshold, log_tests, nullptr, nullptr};
  if (lazy_image_angles) {
    // Zeroed pages cost nothing until touched, so only the pixels read are paid for.
    lazy.known = static_cast<unsigned char*>(calloc(pixels, 1));
    lazy.values = static_cast<double*>(malloc(lsd_array_bytes(pixels, sizeof(double))));
    if (lazy.known == nullptr || lazy.values == nullptr) lsd_fail("not enough memory.");
  }
  // Regions too small to be meaningful never reach the sink; their pixels stay used and seed
  // nothing else.
  const RegionSink fit = [&](const PixelPoint* region, int reg_size, double reg_angle) {
    // A supplied magnitude may be zero, negative or subnormal where its angle is defined,
    // and huge grey levels or magnitudes overflow the fit's sums; such a region has no
    // rectangle and is passed over like one that fails the NFA test, instead of ending
    // the process inside the fit or sending the rectangle iterator off to infinity.
    if (!region_weights_usable(region, reg_size, modgrad)) return;
    RegionRect rec;
    region2rect(region, reg_size, modgrad, reg_angle, prec, p, &rec);
    if (!rect_is_finite(rec)) return;
    const double score = lazy_image_angles
                             ? improve_rect_with(&rec, rect_nfa_on_lazy_angles, &lazy, min_log_nfa)
                             : improve_rect(&rec, nfa_angles, log_tests, min_log_nfa);
    if (score <= min_log_nfa) return;

    if (scale != 1.0) {
      rec.x1 /= scale;
      rec.y1 /= scale;
      rec.x2 /= scale;
      rec.y2 /= scale;
      rec.width /= scale;
    }
    add_7tuple(out, rec.x1, rec.y1, rec.x2, rec.y2, rec.width, rec.p, score);
  };
  const SeedRegionInput growth{angles,  seeds,         seed_count, seed_alone,     alone,
                               modgrad, max_magnitude, prec,       min_region_size};
  grow_seed_regions(growth, 0, fit);

  free(input);
  if (supplied_norm != nullptr) free(supplied_norm);
  if (supplied_angle != nullptr) free(supplied_angle);
  if (image_modgrad != nullptr) free_image_double(image_modgrad);
  if (image_angles != nullptr) free_image_double(image_angles);
  free(seeds);
  free(seed_alone);
  free(alone);
  free(lazy.known);
  free(lazy.values);

  if (out->size > static_cast<uint32_t>(INT32_MAX))
    lsd_fail("too many detections to fit in an INT.");
  *count_out = static_cast<int>(out->size);
  double* values = out->values;
  free(out);
  return values;
}
