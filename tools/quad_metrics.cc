#include "quad_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace vistrel_tools {

namespace {

double raster_iou(const Quad& a, const Quad& b, const cv::Size& photo) {
  const cv::Rect limit(-photo.width, -photo.height, 3 * photo.width, 3 * photo.height);
  // The box of both outlines, cut to the limit while still in floating point: the locator
  // saturates the far corners of nearly parallel sides to the ends of the int range, where
  // an integer rectangle's x + width would overflow. Inside the limit this is
  // cv::boundingRect's box (floor of the extremes, inclusive).
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  for (const Quad* q : {&a, &b}) {
    for (const cv::Point2f& p : *q) {
      lo_x = std::fmin(lo_x, p.x);
      lo_y = std::fmin(lo_y, p.y);
      hi_x = std::fmax(hi_x, p.x);
      hi_y = std::fmax(hi_y, p.y);
    }
  }
  if (!(lo_x <= hi_x && lo_y <= hi_y)) return 0.0;
  const auto to_limit = [](double v, int first, int size) {
    return static_cast<int>(std::floor(std::clamp(v, first - 1.0, first + size + 0.0)));
  };
  const int x0 = to_limit(lo_x, limit.x, limit.width), x1 = to_limit(hi_x, limit.x, limit.width);
  const int y0 = to_limit(lo_y, limit.y, limit.height);
  const int y1 = to_limit(hi_y, limit.y, limit.height);
  const cv::Rect box = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1) & limit;
  if (box.empty()) return 0.0;
  const cv::Point2f origin(static_cast<float>(box.x), static_cast<float>(box.y));
  const cv::Size canvas(box.width + 1, box.height + 1);
  constexpr int kShift = 4;
  auto mask_of = [&](const Quad& q) {
    std::vector<cv::Point> points;
    for (const cv::Point2f& p : q) {
      const cv::Point2f clipped(
          std::clamp(p.x, static_cast<float>(box.x), static_cast<float>(box.x + box.width)),
          std::clamp(p.y, static_cast<float>(box.y), static_cast<float>(box.y + box.height)));
      points.emplace_back(cvRound((clipped.x - origin.x) * (1 << kShift)),
                          cvRound((clipped.y - origin.y) * (1 << kShift)));
    }
    cv::Mat mask = cv::Mat::zeros(canvas, CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(1), cv::LINE_8,
                 kShift);
    return mask;
  };
  const cv::Mat ma = mask_of(a), mb = mask_of(b);
  const double inter = cv::countNonZero(ma & mb);
  const double uni = cv::countNonZero(ma | mb);
  return uni > 0 ? inter / uni : 0.0;
}

}  // namespace

double quad_iou(const Quad& a, const Quad& b, const cv::Size& photo) {
  const std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end());
  if (cv::isContourConvex(pa) && cv::isContourConvex(pb)) {
    // Exact for convex outlines; rasterising would count boundary pixels twice over.
    std::vector<cv::Point2f> common;
    const double inter = cv::intersectConvexConvex(pa, pb, common, true);
    const double uni = cv::contourArea(pa) + cv::contourArea(pb) - std::max(inter, 0.0);
    return uni > 0 ? std::max(inter, 0.0) / uni : 0.0;
  }
  return raster_iou(a, b, photo);
}

double largest_corner_error(const Quad& found, const Quad& truth) {
  const double diagonal = 0.5 * (cv::norm(truth[0] - truth[2]) + cv::norm(truth[1] - truth[3]));
  double worst = 0.0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, cv::norm(found[i] - truth[i]));
  return diagonal > 0 ? worst / diagonal : std::numeric_limits<double>::infinity();
}

}  // namespace vistrel_tools
