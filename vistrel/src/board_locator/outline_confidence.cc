#include "vistrel/outline_confidence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vistrel {

namespace {

// Photos up to this long side are measured with one-pixel steps; larger ones (whose edges
// are blurred over more pixels) with proportionally longer steps.
constexpr double kUnitSide = 1280.0;
// The grey step, over two steps across the side, that counts as an edge (0-255 levels).
constexpr double kMinStep = 10.0;
// The step across the side must be at least this many times the step along it: the
// gradient lies within atan(1 / 2) = 26.6 degrees of the side's normal.
constexpr double kMinAcrossToAlong = 2.0;
// Corners are intersections of fitted lines, and the contour truncates them: the edge is
// looked for up to this many steps either side of the side.
constexpr int kSearchSteps = 3;
// Samples per side: one every two steps, within these bounds.
constexpr int kMinSamples = 8;
constexpr int kMaxSamples = 96;
// The ends of a side, where a rounded or occluded corner often leaves no edge, are skipped.
constexpr double kEndMargin = 0.05;
// Shorter sides cannot be measured (and belong to no board the locator reports).
constexpr double kMinSideLength = 8.0;
// The weakest side's share of the confidence; the mean of the four sides has the rest.
constexpr float kWeakestSideWeight = 0.5f;

// Grey level (BT.601 weights on B, G, R) at a point, bilinear; NaN outside the photo.
double grey_at(const cv::Mat& photo, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0 && x <= photo.cols - 1 && y <= photo.rows - 1)) return NAN;
  const int x0 = std::min(static_cast<int>(x), photo.cols - 2 < 0 ? 0 : photo.cols - 2);
  const int y0 = std::min(static_cast<int>(y), photo.rows - 2 < 0 ? 0 : photo.rows - 2);
  const int x1 = std::min(x0 + 1, photo.cols - 1);
  const int y1 = std::min(y0 + 1, photo.rows - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  auto level = [&photo](int px, int py) {
    const uchar* p = photo.ptr<uchar>(py) + static_cast<std::size_t>(px) * photo.channels();
    if (photo.channels() == 1) return static_cast<double>(p[0]);
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
  };
  const double top = level(x0, y0) * (1.0 - fx) + level(x1, y0) * fx;
  const double bottom = level(x0, y1) * (1.0 - fx) + level(x1, y1) * fx;
  return top * (1.0 - fy) + bottom * fy;
}

// Whether an edge runs along the side near the point: some offset across the side, within
// the search range, holds a step across it that is strong and at right angles to the side.
bool supported(const cv::Mat& photo, const cv::Point2d& point, const cv::Point2d& along,
               const cv::Point2d& across, double step) {
  for (int k = -kSearchSteps; k <= kSearchSteps; ++k) {
    const cv::Point2d q = point + across * (k * step);
    const double plus = grey_at(photo, q.x + across.x * step, q.y + across.y * step);
    const double minus = grey_at(photo, q.x - across.x * step, q.y - across.y * step);
    const double ahead = grey_at(photo, q.x + along.x * step, q.y + along.y * step);
    const double behind = grey_at(photo, q.x - along.x * step, q.y - along.y * step);
    const double across_step = std::abs(plus - minus);
    const double along_step = std::abs(ahead - behind);
    // NaN (outside the photo) fails both comparisons.
    if (across_step >= kMinStep && across_step >= kMinAcrossToAlong * along_step) return true;
  }
  return false;
}

double cross(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.y - a.y * b.x; }

// A strictly convex quadrilateral, either orientation.
bool is_convex(const std::vector<cv::Point2d>& q) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const double turn = cross(q[(i + 1) % 4] - q[i], q[(i + 2) % 4] - q[(i + 1) % 4]);
    if (!(std::abs(turn) > 0.0)) return false;
    const int s = turn > 0.0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  // Four turns of one sign can still wind twice round (a bow tie cannot, a star-shaped
  // loop can): the interior angles of a simple convex loop sum to 360 degrees.
  double total = 0.0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d a = q[(i + 1) % 4] - q[i];
    const cv::Point2d b = q[(i + 2) % 4] - q[(i + 1) % 4];
    total += std::atan2(cross(a, b), a.dot(b));
  }
  return std::abs(std::abs(total) - 2.0 * CV_PI) < 1e-6;
}

}  // namespace

OutlineEvidence outline_evidence(const cv::Mat& photo, const std::vector<cv::Point2f>& corners) {
  if (photo.empty() || photo.depth() != CV_8U || (photo.channels() != 1 && photo.channels() != 3)) {
    throw std::invalid_argument("outline_evidence: the photo must be 8-bit with 1 or 3 channels");
  }
  const bool closed = corners.size() == 5 && corners[4] == corners[0];
  if (corners.size() != 4 && !closed) {
    throw std::invalid_argument("outline_evidence: an outline has 4 corners (BL, TL, TR, BR)");
  }
  std::vector<cv::Point2d> q;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y)) return {};
    q.emplace_back(corners[i].x, corners[i].y);
  }
  if (!is_convex(q)) return {};

  const double step = std::max(1.0, std::max(photo.cols, photo.rows) / kUnitSide);
  OutlineEvidence evidence;
  for (int side = 0; side < 4; ++side) {
    const cv::Point2d a = q[side];
    const cv::Point2d b = q[(side + 1) % 4];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length < kMinSideLength) return {};
    const cv::Point2d along = (b - a) / length;
    const cv::Point2d across(-along.y, along.x);
    const int samples =
        std::clamp(static_cast<int>(length / (2.0 * step)), kMinSamples, kMaxSamples);
    int hits = 0;
    for (int i = 0; i < samples; ++i) {
      const double t = kEndMargin + (1.0 - 2.0 * kEndMargin) * (i + 0.5) / samples;
      if (supported(photo, a + (b - a) * t, along, across, step)) ++hits;
    }
    evidence.side_support[side] = static_cast<float>(hits) / static_cast<float>(samples);
  }
  const auto& s = evidence.side_support;
  const float weakest = *std::min_element(s.begin(), s.end());
  const float mean = (s[0] + s[1] + s[2] + s[3]) / 4.0f;
  evidence.confidence = kWeakestSideWeight * weakest + (1.0f - kWeakestSideWeight) * mean;
  return evidence;
}

float outline_confidence(const cv::Mat& photo, const std::vector<cv::Point2f>& corners) {
  return outline_evidence(photo, corners).confidence;
}

std::vector<cv::Point2f> contour_corners(const std::vector<cv::Point>& contour) {
  std::vector<cv::Point2f> corners;
  for (std::size_t i = 0; i < contour.size() && i < 4; ++i) {
    corners.emplace_back(static_cast<float>(contour[i].x), static_cast<float>(contour[i].y));
  }
  return corners;
}

}  // namespace vistrel
