#pragma once

#include <cstdint>

// Settings of a board locator built with Transformation(model_dir, options). A
// default-constructed LocatorOptions gives exactly the locator of Transformation(model_dir):
// the detector with its default settings, the photo searched at its own size, the corners
// taken as the search found them.
struct LocatorOptions {
  // What the detector validates a segment against (its number of false alarms).
  enum class Validation {
    // The orientation of the photo's own grey-level gradient: only pixels with a clear
    // grey-level step count, so faint sides (a white page on a pale desk) are often lost.
    image,
    // The networks' predicted line-angle field, which marks a side the networks see even
    // where the photo's own gradient is weak.
    fields,
  };

  // Default: image.
  Validation validation = Validation::image;

  // The detector's outlier filter: true drops segments the predicted fields do not support,
  // false keeps every segment the detector core finds. Default: true.
  bool filter_outliers = true;

  // Pixels whose gradient magnitude derived from the predicted distance field (5 minus the
  // distance, in pixels) is below this get no orientation. Default: 3.0.
  float gradnorm_threshold = 3.0f;

  // Working resolution: a photo whose long side exceeds this many pixels is shrunk (area
  // averaging, aspect kept) until its long side is max_side, searched at that size, and its
  // corners scaled back to the photo's pixels. 0: every photo is searched at its own size.
  // Values from 1 to kMinMaxSide - 1 and negative values are refused by the constructor.
  // Default: 0.
  int max_side = 0;

  // Smallest accepted max_side other than 0 (pixels).
  static constexpr int kMinMaxSide = 64;

  // A bound on the working size's pixel count, for photos that max_side shrinks: such a
  // photo is shrunk (aspect kept) until its long side is at most max_side and its width
  // times its height at most max_working_pixels, so a 4 : 3 photo costs no more to search
  // than a 16 : 9 one of the same long side. Photos that max_side leaves as they are (and
  // every photo when max_side is 0) keep their size whatever their pixel count. 0: no bound
  // beyond max_side. Values from 1 to kMinWorkingPixels - 1 and negative values are refused
  // by the constructor. Default: 0.
  std::int64_t max_working_pixels = 0;

  // Smallest accepted max_working_pixels other than 0.
  static constexpr std::int64_t kMinWorkingPixels = std::int64_t{kMinMaxSide} * kMinMaxSide;

  // Whether the result holds its two images, the rectified photo (unwarped_image) and the
  // photo with the outline drawn (contour_image). Both are made at the photo's full size,
  // which for a large photo costs a good share of the call; a caller that reads only the
  // matrix and the outline can set this to false: both images are then left empty, and
  // everything else in the result is as it is with true. Default: true.
  bool result_images = true;

  // Refine the corners on the full-resolution photo: each side is refitted to the edge
  // pixels in a narrow band along it and the refitted sides are intersected; a side with
  // too little edge evidence keeps its place. Worth it above all with max_side, whose
  // corners are otherwise only as precise as the working size. Default: false.
  bool refine_corners = false;
};
