#include "board_locator/corner_refinement.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vistrel/line_geometry.h"

namespace vistrel {

namespace {

// Band half-width: the working size's own error (about a working pixel) grows with the
// scale; a few pixels more cover the search's own error at any size.
constexpr double kBandBase = 3.0;
constexpr double kBandPerScale = 2.0;
// Ends of a side left out (fraction of its length, and at least the band): near a corner
// the neighbouring side's edge and rounded board corners bend the edge away.
constexpr double kEndFraction = 0.05;
// Pixels averaged along the side before the step across it is measured: the edge is
// straight, and the average lifts a faint edge out of the photo's noise.
constexpr int kAlongSmoothing = 5;
// A pixel counts as edge only when its gradient is within this angle of the side's normal.
constexpr double kMaxNormalAngleDeg = 20.0;
// Weakest step taken (grey levels per pixel), and weakest relative to the side's median.
constexpr double kMinStep = 1.0;
constexpr double kMinStepOfMedian = 0.25;
// Evidence needed: edge points on at least this share of the sampled positions, and this
// many, after trimming.
constexpr double kMinCoverage = 0.3;
constexpr int kMinPoints = 20;
// Trimming: points further from the fit than kTrimSigmas robust deviations (but at least
// kMinTrim pixels) are dropped, and the line refitted, kTrimRounds times.
constexpr double kTrimSigmas = 2.5;
constexpr double kMinTrim = 0.5;
constexpr int kTrimRounds = 3;
// A refined corner further than this many bands from the old one is not trusted.
constexpr double kMaxCornerShiftBands = 3.0;

struct EdgePoint {
  double t;       // along the side, from its first end (pixels)
  double offset;  // along the normal (pixels)
  double weight;  // strength of the step
};

// Weighted least squares offset = a + b t over the points flagged in `keep`.
bool fit_line(const std::vector<EdgePoint>& points, const std::vector<char>& keep, double& a,
              double& b) {
  double sw = 0, st = 0, so = 0, stt = 0, sto = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!keep[i]) continue;
    const EdgePoint& p = points[i];
    sw += p.weight;
    st += p.weight * p.t;
    so += p.weight * p.offset;
    stt += p.weight * p.t * p.t;
    sto += p.weight * p.t * p.offset;
  }
  if (sw <= 0) return false;
  const double mt = st / sw, mo = so / sw;
  const double var = stt / sw - mt * mt;
  if (!(var > 1e-9)) return false;
  b = (sto / sw - mt * mo) / var;
  a = mo - b * mt;
  return std::isfinite(a) && std::isfinite(b);
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  return values[mid];
}

}  // namespace

float refinement_band(double scale) {
  return static_cast<float>(kBandBase + kBandPerScale * std::max(1.0, scale));
}

bool refine_side(const cv::Mat& photo, const cv::Point2f& a, const cv::Point2f& b, float band,
                 cv::Vec4f& side) {
  const double dx = double{b.x} - a.x, dy = double{b.y} - a.y;
  const double length = std::hypot(dx, dy);
  if (!std::isfinite(length) || !(band > 0) || photo.empty()) return false;
  const double ux = dx / length, uy = dy / length;  // along the side
  const double nx = -uy, ny = ux;                   // across it
  const double margin = std::max<double>(band, kEndFraction * length);
  const double t0 = margin, t1 = length - margin;
  if (t1 - t0 < kMinPoints) return false;
  // Columns: one sample per pixel along the side, one more at each end for the derivative
  // along it; rows: the band and two more at each edge for the derivative across it.
  const int columns = static_cast<int>(std::floor(t1 - t0)) + 3;
  const int reach = static_cast<int>(std::ceil(band)) + 2;
  const int rows = 2 * reach + 1;
  cv::Mat map_x(rows, columns, CV_32F), map_y(rows, columns, CV_32F);
  for (int r = 0; r < rows; ++r) {
    const double o = r - reach;
    float* mx = map_x.ptr<float>(r);
    float* my = map_y.ptr<float>(r);
    for (int j = 0; j < columns; ++j) {
      const double t = t0 + (j - 1);
      mx[j] = static_cast<float>(a.x + t * ux + o * nx);
      my[j] = static_cast<float>(a.y + t * uy + o * ny);
    }
  }
  cv::Mat strip, grey;
  cv::remap(photo, strip, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::cvtColor(strip, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  cv::blur(grey, grey, cv::Size(kAlongSmoothing, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);

  const double tan_limit = std::tan(kMaxNormalAngleDeg * CV_PI / 180.0);
  // Per column, the strongest step of each polarity: (row, value).
  struct Peak {
    int row = -1;
    double value = 0.0;
  };
  const int sampled = columns - 2;
  std::vector<Peak> rising(sampled), falling(sampled);
  double rising_sum = 0, falling_sum = 0;
  const int first_row = reach - static_cast<int>(std::floor(band));
  const int last_row = reach + static_cast<int>(std::floor(band));
  for (int j = 1; j <= sampled; ++j) {
    const double t = t0 + (j - 1);
    const double cx = a.x + t * ux, cy = a.y + t * uy;
    if (cx < 0 || cy < 0 || cx > photo.cols - 1 || cy > photo.rows - 1) continue;
    for (int r = first_row; r <= last_row; ++r) {
      const double gn = 0.5 * (grey.at<float>(r + 1, j) - grey.at<float>(r - 1, j));
      const double gt = 0.5 * (grey.at<float>(r, j + 1) - grey.at<float>(r, j - 1));
      if (std::abs(gt) > tan_limit * std::abs(gn)) continue;
      Peak& best = gn > 0 ? rising[j - 1] : falling[j - 1];
      if (std::abs(gn) > best.value) best = Peak{r, std::abs(gn)};
    }
    rising_sum += rising[j - 1].value;
    falling_sum += falling[j - 1].value;
  }
  const std::vector<Peak>& peaks = rising_sum >= falling_sum ? rising : falling;
  const double sign = rising_sum >= falling_sum ? 1.0 : -1.0;

  std::vector<double> strengths;
  for (const Peak& p : peaks) {
    if (p.row >= 0) strengths.push_back(p.value);
  }
  const double floor_step = std::max(kMinStep, kMinStepOfMedian * median_of(strengths));
  std::vector<EdgePoint> points;
  for (int j = 1; j <= sampled; ++j) {
    const Peak& p = peaks[j - 1];
    if (p.row < 0 || p.value < floor_step) continue;
    auto step = [&](int r) {
      return sign * 0.5 * (grey.at<float>(r + 1, j) - grey.at<float>(r - 1, j));
    };
    // The peak to a fraction of a pixel: the vertex of the parabola through its neighbours.
    const double vm = step(p.row - 1), v0 = step(p.row), vp = step(p.row + 1);
    const double curvature = vm - 2.0 * v0 + vp;
    const double shift = curvature < 0 ? std::clamp(0.5 * (vm - vp) / curvature, -0.5, 0.5) : 0.0;
    points.push_back(EdgePoint{t0 + (j - 1), (p.row - reach) + shift, p.value});
  }
  const size_t needed = std::max<size_t>(kMinPoints, static_cast<size_t>(kMinCoverage * sampled));
  if (points.size() < needed) return false;

  std::vector<char> keep(points.size(), 1);
  double fa = 0, fb = 0;
  if (!fit_line(points, keep, fa, fb)) return false;
  for (int round = 0; round < kTrimRounds; ++round) {
    std::vector<double> residuals;
    for (size_t i = 0; i < points.size(); ++i) {
      residuals.push_back(std::abs(points[i].offset - (fa + fb * points[i].t)));
    }
    // 1.4826 turns the median absolute residual into a normal deviation.
    const double limit = std::max(kMinTrim, kTrimSigmas * 1.4826 * median_of(residuals));
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      keep[i] = residuals[i] <= limit;
      kept += keep[i];
    }
    if (kept < needed || !fit_line(points, keep, fa, fb)) return false;
  }
  const double start_offset = fa, end_offset = fa + fb * length;
  if (std::abs(start_offset) > band || std::abs(end_offset) > band) return false;
  side = cv::Vec4f(static_cast<float>(a.x + start_offset * nx),
                   static_cast<float>(a.y + start_offset * ny),
                   static_cast<float>(a.x + length * ux + end_offset * nx),
                   static_cast<float>(a.y + length * uy + end_offset * ny));
  return true;
}

RefinedCorners refine_corners(const cv::Mat& photo, const std::vector<cv::Point2f>& corners,
                              float band) {
  RefinedCorners out;
  out.corners = corners;
  if (corners.size() != 4) return out;
  const cv::Point2f &bl = corners[0], &tl = corners[1], &tr = corners[2], &br = corners[3];
  // Left, top, right, bottom, each running round the outline as the pipeline's sides do.
  const std::array<std::pair<cv::Point2f, cv::Point2f>, 4> ends{
      {{bl, tl}, {tl, tr}, {tr, br}, {br, bl}}};
  std::array<cv::Vec4f, 4> sides;
  for (int i = 0; i < 4; ++i) {
    const auto& [from, to] = ends[i];
    sides[i] = cv::Vec4f(from.x, from.y, to.x, to.y);
    out.refined_sides[i] = refine_side(photo, from, to, band, sides[i]);
  }
  // Corner k lies between sides (k + 3) % 4 and k: BL between bottom and left, TL between
  // left and top, and so on.
  for (int k = 0; k < 4; ++k) {
    const int before = (k + 3) % 4, after = k;
    if (!out.refined_sides[before] && !out.refined_sides[after]) continue;
    cv::Point2f p;
    if (!intersect_lines(sides[before], sides[after], p)) continue;
    if (!(cv::norm(p - corners[k]) <= kMaxCornerShiftBands * band)) continue;
    out.corners[k] = p;
  }
  return out;
}

}  // namespace vistrel
