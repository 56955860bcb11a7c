#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vistrel/export.h"

namespace vistrel {

// Size in pixels of the board cut out at its true proportions (estimate_board_proportions):
// the longer side as long as the longest of the outline's four sides in the photo (never
// larger), the other from the ratio; each at least 1. Corners BL, TL, TR, BR as for
// estimate_board_proportions, which also gives its exceptions.
VISTREL_EXPORT cv::Size board_cutout_size(const std::vector<cv::Point2f>& corners,
                                          const cv::Size& photo_size);

// The board alone, upright (its top is the outline's TL-TR side, the one nearer the photo's
// top) and at its true proportions, of board_cutout_size: the photo's pixels mapped by the
// perspective transform that takes TL, TR, BR, BL to the picture's corners (bilinear;
// parts of the outline outside the photo come out black). Same type as the photo. Throws
// std::invalid_argument for an empty photo and as board_cutout_size.
VISTREL_EXPORT cv::Mat cut_out_board(const cv::Mat& photo, const std::vector<cv::Point2f>& corners);

}  // namespace vistrel
