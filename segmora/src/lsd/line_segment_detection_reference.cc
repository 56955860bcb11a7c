// The straightforward driver: both level-line fields and both seed lists built with ll_angle,
// the seed list walked node by node. The optimised driver must give its output bit for bit.
#include "lsd/line_segment_detection_reference.h"

#include "lsd/line_segment_detection.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "angle_constants.h"
#include "lsd/angle_undefined.h"
#include "lsd/level_line_field.h"
#include "lsd/lsd_primitives.h"
#include "lsd/nfa.h"
#include "lsd/rect_improvement.h"
#include "lsd/region_growing.h"
#include "lsd/region_growing_reference.h"

double* line_segment_detection_reference(int* count_out, const double* image, int cols, int rows,
                                         double scale, double sigma_scale, double quant,
                                         double ang_th, double min_log_nfa, double density_th,
                                         bool nfa_on_image_gradient, const double* gradnorm,
                                         const double* gradangle) {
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

  ImageDouble* image_modgrad = nullptr;
  ImageDouble* image_angles = nullptr;
  PixelListNode* image_list = nullptr;
  PixelListNode* image_nodes = nullptr;
  if (nfa_on_image_gradient) {
    ll_angle(working, magnitude_threshold, &image_list, &image_nodes, &image_modgrad,
             &image_angles);
  }

  ImageDouble* modgrad = supplied_norm;
  ImageDouble* angles = supplied_angle;
  PixelListNode* list = nullptr;
  PixelListNode* nodes = nullptr;
  ll_angle(working, magnitude_threshold, &list, &nodes, &modgrad, &angles);

  if (resampled != nullptr) {
    free_image_double(resampled);
    resampled = nullptr;
    working = nullptr;
  }

  const uint32_t acols = angles->cols;
  const uint32_t arows = angles->rows;
  const double log_tests = lsd_log_tests(acols, arows);
  const int min_region_size = lsd_min_region_size(log_tests, p);

  ImageChar* used = new_image_char(acols, arows);
  const size_t pixels = static_cast<size_t>(acols) * arows;
  lsd_array_bytes(pixels, sizeof(PixelPoint));
  PixelPoint* region = static_cast<PixelPoint*>(calloc(pixels, sizeof(PixelPoint)));
  if (region == nullptr) lsd_fail("not enough memory!");

  const ImageDouble* nfa_angles = nfa_on_image_gradient ? image_angles : angles;
  for (const PixelListNode* node = list; node != nullptr; node = node->next) {
    const size_t adr = static_cast<size_t>(node->x) + static_cast<size_t>(node->y) * acols;
    if (used->data[adr] == PIXEL_USED || angles->data[adr] == ANGLE_UNDEFINED) continue;

    int reg_size = 0;
    double reg_angle = 0.0;
    region_grow_reference(node->x, node->y, angles, region, &reg_size, &reg_angle, used, prec);
    // Pixels of a region too small to be meaningful stay used: they seed nothing else.
    if (reg_size < min_region_size) continue;

    // A supplied magnitude may be zero, negative or subnormal where its angle is defined,
    // and huge grey levels or magnitudes overflow the fit's sums; such a region has no
    // rectangle and is passed over like one that fails the NFA test, instead of ending
    // the process inside the fit or sending the rectangle iterator off to infinity.
    if (!region_weights_usable(region, reg_size, modgrad)) continue;
    RegionRect rec;
    region2rect(region, reg_size, modgrad, reg_angle, prec, p, &rec);
    if (!rect_is_finite(rec)) continue;
    const double score = improve_rect(&rec, nfa_angles, log_tests, min_log_nfa);
    if (score <= min_log_nfa) continue;

    if (scale != 1.0) {
      rec.x1 /= scale;
      rec.y1 /= scale;
      rec.x2 /= scale;
      rec.y2 /= scale;
      rec.width /= scale;
    }
    add_7tuple(out, rec.x1, rec.y1, rec.x2, rec.y2, rec.width, rec.p, score);
  }

  free(input);
  if (supplied_norm != nullptr) free(supplied_norm);
  if (supplied_angle != nullptr) free(supplied_angle);
  if (!fields_supplied) {
    free_image_double(modgrad);
    free_image_double(angles);
  }
  if (image_modgrad != nullptr) free_image_double(image_modgrad);
  if (image_angles != nullptr) free_image_double(image_angles);
  free_image_char(used);
  free(region);
  free(nodes);
  free(image_nodes);

  if (out->size > static_cast<uint32_t>(INT32_MAX))
    lsd_fail("too many detections to fit in an INT.");
  *count_out = static_cast<int>(out->size);
  double* values = out->values;
  free(out);
  return values;
}
