#include "vistrel/board_proportions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vistrel {

namespace {

// Focal length assumed when the outline cannot fix it, in units of the photo's long side:
// a phone's main camera or a normal lens (35 mm equivalents of 26 to 50 mm) lie between
// 0.7 and 1.4.
constexpr double kAssumedFocal = 1.0;
// The vanishing points fix the focal length only where both pairs of opposite sides clearly
// converge: a vanishing point at most this many focal lengths (assumed) from the photo's
// centre. Farther ones are swamped by a pixel's error in the corners.
constexpr double kMaxVanishingDistance = 20.0;
// A focal length from the vanishing points outside this range (long sides) is not a camera.
constexpr double kMinFocal = 0.3;
constexpr double kMaxFocal = 4.0;

double distance(const cv::Point2d& a, const cv::Point2d& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

BoardProportions estimate_board_proportions(const std::vector<cv::Point2f>& corners,
                                            const cv::Size& photo_size) {
  const bool closed = corners.size() == 5 && corners[4] == corners[0];
  if (corners.size() != 4 && !closed) {
    throw std::invalid_argument(
        "estimate_board_proportions: an outline has 4 corners (BL, TL, TR, BR)");
  }
  if (photo_size.width <= 0 || photo_size.height <= 0) {
    throw std::invalid_argument("estimate_board_proportions: the photo size is empty");
  }
  // Coordinates about the principal point, in units of the long side, which keeps the
  // cross products below well scaled.
  const double unit = std::max(photo_size.width, photo_size.height);
  const cv::Point2d centre((photo_size.width - 1) * 0.5, (photo_size.height - 1) * 0.5);
  auto image_point = [&](const cv::Point2f& p) {
    return cv::Point2d((p.x - centre.x) / unit, (p.y - centre.y) / unit);
  };
  const cv::Point2d bl = image_point(corners[0]), tl = image_point(corners[1]),
                    tr = image_point(corners[2]), br = image_point(corners[3]);

  BoardProportions result;
  result.focal_length = kAssumedFocal * unit;
  const double width_sides = distance(tl, tr) + distance(bl, br);
  const double height_sides = distance(tl, bl) + distance(tr, br);
  const double side_ratio = width_sides / height_sides;
  if (!std::isfinite(side_ratio) || !(side_ratio > 0.0)) return result;
  result.ratio = side_ratio;

  // Corners of the rectangle (0, 0), (w, 0), (0, h), (w, h): m1 = TL, m2 = TR, m3 = BL,
  // m4 = BR. With k2, k3 from the four corners, n2 = k2 m2 - m1 and n3 = k3 m3 - m1 are the
  // images of the rectangle's two axes scaled by w and h, i.e. its two vanishing points.
  const cv::Vec3d m1(tl.x, tl.y, 1.0), m2(tr.x, tr.y, 1.0), m3(bl.x, bl.y, 1.0),
      m4(br.x, br.y, 1.0);
  const cv::Vec3d m14 = m1.cross(m4);
  const double k2 = m14.dot(m3) / m2.cross(m4).dot(m3);
  const double k3 = m14.dot(m2) / m3.cross(m4).dot(m2);
  // Non-positive factors put a corner behind the camera: no rectangle looks like this.
  if (!(k2 > 0.0) || !(k3 > 0.0) || !std::isfinite(k2) || !std::isfinite(k3)) return result;
  const cv::Vec3d n2 = k2 * m2 - m1;
  const cv::Vec3d n3 = k3 * m3 - m1;
  const double n2_plane = n2[0] * n2[0] + n2[1] * n2[1];
  const double n3_plane = n3[0] * n3[0] + n3[1] * n3[1];

  // The two axes are at right angles: n2' diag(1/f^2, 1/f^2, 1) n3 = 0.
  double focal = kAssumedFocal;
  const bool both_converge =
      std::abs(n2[2]) * kMaxVanishingDistance * kAssumedFocal >= std::sqrt(n2_plane) &&
      std::abs(n3[2]) * kMaxVanishingDistance * kAssumedFocal >= std::sqrt(n3_plane);
  if (both_converge) {
    const double focal_squared = -(n2[0] * n3[0] + n2[1] * n3[1]) / (n2[2] * n3[2]);
    if (focal_squared >= kMinFocal * kMinFocal && focal_squared <= kMaxFocal * kMaxFocal) {
      focal = std::sqrt(focal_squared);
      result.focal_from_vanishing_points = true;
    }
  }
  // (w / h)^2 = n2' B n2 / n3' B n3 with B = diag(1/f^2, 1/f^2, 1), multiplied by f^2.
  const double f2 = focal * focal;
  const double ratio = std::sqrt((n2_plane + f2 * n2[2] * n2[2]) / (n3_plane + f2 * n3[2] * n3[2]));
  if (std::isfinite(ratio) && ratio > 0.0) {
    result.ratio = ratio;
    result.focal_length = focal * unit;
  } else {
    result.focal_from_vanishing_points = false;
  }
  return result;
}

}  // namespace vistrel
