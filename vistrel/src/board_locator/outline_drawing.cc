#include "board_locator/outline_drawing.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vistrel {

bool clip_to_outline_reach(cv::Point& a, cv::Point& b, const cv::Size& size) {
  const double reach = kOutlineDrawReach;
  const double x_min = -reach;
  const double y_min = -reach;
  const double x_max = size.width - 1.0 + reach;
  const double y_max = size.height - 1.0 + reach;
  const auto inside = [&](const cv::Point& p) {
    return p.x >= x_min && p.x <= x_max && p.y >= y_min && p.y <= y_max;
  };
  if (inside(a) && inside(b)) return true;

  // Liang-Barsky: the segment a + t (b - a), 0 <= t <= 1, against the four sides of the box.
  // Every int and every difference of two ints is exact in double.
  const double ax = a.x;
  const double ay = a.y;
  const double dx = static_cast<double>(b.x) - ax;
  const double dy = static_cast<double>(b.y) - ay;
  double t0 = 0.0;
  double t1 = 1.0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - x_min, x_max - ax, ay - y_min, y_max - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;  // parallel to this side and beyond it
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  // The cut ends lie on the box (a little inside or outside after rounding), far inside the
  // range of int.
  const auto at = [&](double t) {
    return cv::Point(static_cast<int>(std::lround(ax + t * dx)),
                     static_cast<int>(std::lround(ay + t * dy)));
  };
  const cv::Point cut_a = inside(a) ? a : at(t0);
  const cv::Point cut_b = inside(b) ? b : at(t1);
  a = cut_a;
  b = cut_b;
  return true;
}

void draw_outline(cv::Mat& image, const std::vector<cv::Point>& contour) {
  const int n = static_cast<int>(contour.size());
  for (int s = 0; s <= n - 2; ++s) {
    const int green = 127 + (128 * s) / (n - 1);
    cv::Point a = contour[s];
    cv::Point b = contour[s + 1];
    if (!clip_to_outline_reach(a, b, image.size())) continue;
    cv::line(image, a, b, cv::Scalar(0, green, 0), 2, cv::LINE_8, 0);
  }
}

}  // namespace vistrel
