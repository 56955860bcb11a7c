/*
 * Computes gradient magnitudes and level-line angles, then sorts pixels into a linked list by
 * magnitude without comparing them pairwise. Each pixel is appended to the chain of its magnitude
 * bin, and the chains are joined from the highest bin down, so the order is exact between bins but
 * follows the scan within one.
 */
#include "lsd/level_line_field.h"

#include <cmath>
#include <cstdlib>

void image_gradient_field(const ImageDouble* in, double threshold, ImageDouble** angles,
                          ImageDouble** modgrad) {
  const uint32_t cols = in->cols;
  const uint32_t rows = in->rows;
  ImageDouble* ang = new_image_double(cols, rows);
  ImageDouble* mag = new_image_double(cols, rows);

  for (uint32_t x = 0; x < cols; ++x) ang->data[x] = ANGLE_UNDEFINED;
  for (uint32_t y = 0; y < rows; ++y) ang->data[static_cast<size_t>(y) * cols] = ANGLE_UNDEFINED;

  const double* im = in->data;
  for (uint32_t x = 1; x < cols; ++x) {
    for (uint32_t y = 1; y < rows; ++y) {
      const size_t adr = static_cast<size_t>(y) * cols + x;
      gradient_at(im[adr - cols - 1], im[adr - cols], im[adr - 1], im[adr], threshold,
                  mag->data[adr], ang->data[adr]);
    }
  }
  *angles = ang;
  *modgrad = mag;
}

ImageDouble* ll_angle(const ImageDouble* in, double threshold, PixelListNode** list_p,
                      PixelListNode** mem_p, ImageDouble** modgrad, ImageDouble** angles) {
  if (in == nullptr || in->data == nullptr || in->cols == 0 || in->rows == 0) {
    lsd_fail("ll_angle: invalid image.");
  }
  if (threshold < 0.0) lsd_fail("ll_angle: 'threshold' must be positive.");
  if (list_p == nullptr) lsd_fail("ll_angle: nullptr pointer 'list_p'.");
  if (mem_p == nullptr) lsd_fail("ll_angle: nullptr pointer 'mem_p'.");

  const uint32_t cols = in->cols;
  const uint32_t rows = in->rows;
  const size_t pixels = static_cast<size_t>(cols) * rows;
  lsd_array_bytes(pixels, sizeof(PixelListNode));
  PixelListNode* nodes = static_cast<PixelListNode*>(calloc(pixels, sizeof(PixelListNode)));
  *mem_p = nodes;
  PixelListNode** heads =
      static_cast<PixelListNode**>(calloc(kMagnitudeBins, sizeof(PixelListNode*)));
  PixelListNode** tails =
      static_cast<PixelListNode**>(calloc(kMagnitudeBins, sizeof(PixelListNode*)));
  if (nodes == nullptr || heads == nullptr || tails == nullptr) lsd_fail("not enough memory.");

  // Both pointers are read here, so the caller must set them beforehand, to null when it has no
  // images.
  if (*modgrad == nullptr || *angles == nullptr) {
    image_gradient_field(in, threshold, angles, modgrad);
  }
  const double* mag = (*modgrad)->data;

  // The last row and column count here although they are never listed, so they can shift every
  // bin. With a maximum of 200, a magnitude of 50 lands in bin 256.
  double max_magnitude = 0.0;
  for (size_t i = 0; i < pixels; ++i) {
    if (mag[i] > max_magnitude) max_magnitude = mag[i];
  }

  size_t next_node = 0;
  // Going down each column in turn fixes the order within a bin. A 4x3 image lists 6 of its 12
  // pixels; a single row or column lists none.
  for (uint32_t x = 0; x + 1 < cols; ++x) {
    for (uint32_t y = 0; y + 1 < rows; ++y) {
      const int bin = magnitude_bin(mag[x + static_cast<size_t>(y) * cols], max_magnitude);
      PixelListNode* node = &nodes[next_node++];
      node->x = static_cast<int32_t>(x);
      node->y = static_cast<int32_t>(y);
      node->next = nullptr;
      if (heads[bin] == nullptr) {
        heads[bin] = node;
      } else {
        tails[bin]->next = node;
      }
      tails[bin] = node;
    }
  }

  // Stops at bin 0 even if that is empty, which leaves a null list and skips the joining loop.
  int top = kMagnitudeBins - 1;
  while (top > 0 && heads[top] == nullptr) --top;
  PixelListNode* list = heads[top];
  PixelListNode* tail = tails[top];
  for (int bin = top - 1; bin >= 0; --bin) {
    if (heads[bin] == nullptr) continue;
    tail->next = heads[bin];
    tail = tails[bin];
  }

  *list_p = list;
  // Only the bin tables go; the listed nodes live in the block the caller holds through *mem_p.
  free(heads);
  free(tails);
  return *angles;
}
