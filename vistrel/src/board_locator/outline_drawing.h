#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Drawing the board outline on the contour image.
//
// cv::line works in fixed point (64-bit integers with 16 fractional bits) and walks every row
// between the ends of a thick line: an end hundreds of millions of pixels away takes seconds,
// and one near the limits of int overflows into a division fault. Nearly parallel sides put
// corners that far, so a side reaching beyond kOutlineDrawReach pixels of the image is cut
// where it leaves that reach before it is drawn.

namespace vistrel {

// How far around the image (pixels) a side is drawn as it stands.
constexpr int kOutlineDrawReach = 1 << 16;

// Cuts the segment a-b (integer pixel centres) to the box kOutlineDrawReach pixels around an
// image of `size`: ends inside the box stay as they are, an end outside moves to where the
// segment leaves the box (computed in double, rounded to the nearest pixel). Returns false,
// leaving a and b as they were, when no part of the segment is inside the box.
bool clip_to_outline_reach(cv::Point& a, cv::Point& b, const cv::Size& size);

// Draws the sides contour[s] - contour[s + 1] on `image`, 2 pixels wide and 8-connected, in
// green 127 + 128 s / (n - 1) for n points (blue and red 0). Sides are first cut by
// clip_to_outline_reach; a side wholly outside its reach is not drawn.
void draw_outline(cv::Mat& image, const std::vector<cv::Point>& contour);

}  // namespace vistrel
