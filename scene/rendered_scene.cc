/*
 * Renders a synthetic photo of a board whose corners are known exactly. render_board_scene first
 * builds the mapping from board plane to photo, which gives the corners, then draws a background
 * and a flat board face, warps the face with that same mapping, blends the two and adds grain. All
 * randomness comes from one generator seeded with options.seed and handed from step to step, so
 * adding, removing or reordering a draw changes everything drawn after it.
 */
#include "rendered_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace testing_support {
namespace {

cv::Mat translation(double dx, double dy) {
  return (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
}

cv::Mat board_to_photo_homography(const SceneOptions& o) {
  // The keystone divides by 1 - perspective_x * x / half_w - perspective_y * y / half_h. With
  // perspective_x 0.2 alone the divisor is 0.8 at the right edge, which grows by 1.25, and 1.2 at
  // the left, which shrinks. The absolute values of the two settings must sum to less than 1, or a
  // corner's divisor reaches zero.
  const double half_w = o.board_size.width * 0.5, half_h = o.board_size.height * 0.5;
  // Keystone about the board's centre, which therefore stays where it is.
  cv::Mat keystone = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, -o.perspective_x / half_w,
                      -o.perspective_y / half_h, 1);
  // With y pointing down, a positive angle turns the board clockwise as seen in the photo.
  const double a = o.rotation_deg * CV_PI / 180.0;
  cv::Mat rotation = (cv::Mat_<double>(3, 3) << std::cos(a), -std::sin(a), 0, std::sin(a),
                      std::cos(a), 0, 0, 0, 1);
  cv::Mat to_photo = translation(o.photo_size.width * 0.5 + o.centre_offset.x,
                                 o.photo_size.height * 0.5 + o.centre_offset.y);
  // Applied from right to left: board centre to the origin, keystone, rotation, then to the
  // photo's centre plus the offset. Keystone and rotation both act about the origin, so centring
  // must come first.
  return to_photo * rotation * keystone * translation(-half_w, -half_h);
}

cv::Point2f apply(const cv::Mat& h, double x, double y) {
  const double w = h.at<double>(2, 0) * x + h.at<double>(2, 1) * y + h.at<double>(2, 2);
  return cv::Point2f(
      static_cast<float>((h.at<double>(0, 0) * x + h.at<double>(0, 1) * y + h.at<double>(0, 2)) /
                         w),
      static_cast<float>((h.at<double>(1, 0) * x + h.at<double>(1, 1) * y + h.at<double>(1, 2)) /
                         w));
}

cv::Mat plain_background(const cv::Size& size, cv::RNG& rng) {
  const cv::Vec3f from(rng.uniform(90, 200), rng.uniform(90, 200), rng.uniform(90, 200));
  const cv::Vec3f to(rng.uniform(90, 200), rng.uniform(90, 200), rng.uniform(90, 200));
  cv::Mat image(size, CV_32FC3);
  for (int y = 0; y < size.height; ++y) {
    // Runs from 0 in the top row to 1 in the bottom row; a photo one row high takes 0, which
    // avoids dividing by zero.
    const float t = size.height > 1 ? static_cast<float>(y) / (size.height - 1) : 0.0f;
    image.row(y).setTo(cv::Scalar(from * (1 - t) + to * t));
  }
  return image;
}

cv::Mat textured_background(const cv::Size& size, cv::RNG& rng) {
  cv::Mat image = plain_background(size, rng);
  // Blotches: coarse noise enlarged smoothly, mostly in brightness, a little in colour.
  cv::Mat coarse(std::max(2, size.height / 24), std::max(2, size.width / 24), CV_32F);
  // A 640 x 480 photo has a grid of 26 x 20 cells, each about 24 pixels wide once enlarged.
  rng.fill(coarse, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(22));
  cv::Mat tint(coarse.size(), CV_32FC3);
  rng.fill(tint, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
  cv::Mat grey3, blotches;
  cv::cvtColor(coarse, grey3, cv::COLOR_GRAY2BGR);
  cv::resize(grey3 + tint, blotches, size, 0, 0, cv::INTER_CUBIC);
  image += blotches;
  // Straight strokes (cables, seams, poles) that a line detector will also see.
  const int strokes = 6 + rng.uniform(0, 6);
  for (int i = 0; i < strokes; ++i) {
    cv::Point a(rng.uniform(0, size.width), rng.uniform(0, size.height));
    cv::Point b(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const double shade = rng.uniform(-45.0, 45.0);
    // The stroke's colour is the pixel under its start, shifted by up to 45 levels, so it stays
    // close to its surroundings.
    cv::line(image, a, b, cv::Scalar::all(shade) + cv::Scalar(image.at<cv::Vec3f>(a.y, a.x)),
             rng.uniform(1, 5), cv::LINE_AA);
  }
  cv::Mat speckle(size, CV_32FC3);
  rng.fill(speckle, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(7));
  image += speckle;
  return image;
}

// One seven-segment digit in the cell `box`: a random subset of segments (at least two).
void draw_digit(cv::Mat& face, const cv::Rect2f& box, const cv::Scalar& colour, cv::RNG& rng) {
  // At least one pixel, so that segments of tiny digits do not round away.
  const float t = std::max(1.0f, box.width * 0.18f);
  const float x0 = box.x, x1 = box.x + box.width - t;
  const float y0 = box.y, ym = box.y + (box.height - t) * 0.5f, y1 = box.y + box.height - t;
  const std::vector<cv::Rect2f> segments = {{x0, y0, box.width, t},   {x0, ym, box.width, t},
                                            {x0, y1, box.width, t},   {x0, y0, t, ym - y0 + t},
                                            {x1, y0, t, ym - y0 + t}, {x0, ym, t, y1 - ym + t},
                                            {x1, ym, t, y1 - ym + t}};
  int drawn = 0;
  for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
    // Forces a segment once those left are just enough to reach two: with none drawn by i = 5, the
    // last two are both drawn.
    const bool needed = static_cast<int>(segments.size()) - i <= 2 - drawn;
    if (!needed && rng.uniform(0, 3) == 0) continue;
    cv::rectangle(face, cv::Rect(segments[i]), colour, cv::FILLED);
    ++drawn;
  }
}

cv::Mat board_face(const SceneOptions& o, cv::RNG& rng) {
  const int dark = rng.uniform(15, 45);
  cv::Mat face(o.board_size, CV_8UC3, cv::Scalar(dark, dark, dark + rng.uniform(0, 10)));
  if (o.content != BoardContent::kDigits) return face;
  const std::vector<cv::Scalar> colours = {
      {0, 170, 255}, {235, 235, 235}, {40, 40, 230}, {60, 220, 60}};
  // Content keeps a margin of 10 % so that the board's outline stays its outermost edge.
  const float margin_x = o.board_size.width * 0.1f, margin_y = o.board_size.height * 0.1f;
  // A 300 x 200 board gets three rows, a 300 x 199 one gets two.
  const int rows = o.board_size.height >= 2 * o.board_size.width / 3 ? 3 : 2;
  const float row_h = (o.board_size.height - 2 * margin_y) / rows;
  for (int r = 0; r < rows; ++r) {
    const cv::Scalar colour = colours[rng.uniform(0, static_cast<int>(colours.size()))];
    const float digit_h = row_h * 0.7f, digit_w = digit_h * 0.55f;
    // Digits are spaced 1.5 widths apart. On a 300 x 200 board a row is 53.3 high, a digit 20.5
    // wide and the step 30.8, so 240 / 30.8 gives 7.
    const int count =
        std::max(1, static_cast<int>((o.board_size.width - 2 * margin_x) / (digit_w * 1.5f)));
    for (int i = 0; i < count; ++i) {
      if (rng.uniform(0, 5) == 0) continue;
      draw_digit(face,
                 cv::Rect2f(margin_x + i * digit_w * 1.5f, margin_y + r * row_h + row_h * 0.15f,
                            digit_w, digit_h),
                 colour, rng);
    }
  }
  return face;
}

}  // namespace

RenderedScene render_board_scene(const SceneOptions& options) {
  // An empty board would make the homography divide by zero.
  CV_Assert(options.photo_size.area() > 0 && options.board_size.area() > 0);
  cv::RNG rng(options.seed);
  RenderedScene scene;
  scene.board_to_photo = board_to_photo_homography(options);
  const double w = options.board_size.width, h = options.board_size.height;
  // Exact positions, neither rounded nor clipped, so a corner can lie outside the photo.
  scene.corners = {apply(scene.board_to_photo, 0, 0), apply(scene.board_to_photo, w, 0),
                   apply(scene.board_to_photo, w, h), apply(scene.board_to_photo, 0, h)};

  cv::Mat background = options.background == SceneBackground::kTextured
                           ? textured_background(options.photo_size, rng)
                           : plain_background(options.photo_size, rng);
  cv::Mat face;
  // Float pixels keep blending and noise free of rounding until the final conversion.
  board_face(options, rng).convertTo(face, CV_32FC3);
  // Face pixel (j, i) covers the board-plane square [j, j + 1] x [i, i + 1]; its centre is
  // (j + 0.5, i + 0.5). Warping a mask the same way blends the outline over one pixel,
  // centred on the true edge.
  const cv::Mat face_to_photo = scene.board_to_photo * translation(0.5, 0.5);
  cv::Mat warped_face, coverage;
  cv::warpPerspective(face, warped_face, face_to_photo, options.photo_size, cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
  cv::warpPerspective(cv::Mat(options.board_size, CV_32FC3, cv::Scalar::all(1)), coverage,
                      face_to_photo, options.photo_size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  cv::Mat uncovered = cv::Scalar::all(1) - coverage;
  // The warped face already fades to zero at its edge, so it is not multiplied by the coverage
  // again. At half coverage, background 120 and face 30 give 60 + 15 = 75.
  cv::Mat blended = background.mul(uncovered) + warped_face;
  cv::Mat grain(options.photo_size, CV_32FC3);
  rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2));
  blended += grain;
  // Rounds and clamps to 0 ... 255, since noise can push values beyond that range.
  blended.convertTo(scene.photo, CV_8UC3);
  return scene;
}

}  // namespace testing_support
