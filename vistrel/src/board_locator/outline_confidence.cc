#include "vistrel/outline_confidence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "board_locator/confidence_weights.h"

namespace vistrel {

namespace {

// Photos up to this long side are measured with one-pixel steps; larger ones (whose edges
// are blurred over more pixels) with proportionally longer steps.
constexpr double kUnitSide = 1280.0;
// Each side is measured in pieces of about this many steps, each by the grey profile across
// it averaged over kPiecePoints points along it: averaging along the side is what lets a
// faint, blurred edge stand out of noise, and a step that stays at one offset over the
// piece is an edge running along the side, not across it.
constexpr double kPieceLength = 16.0;
constexpr int kPiecePoints = 8;
constexpr int kMinPieces = 6;
constexpr int kMaxPieces = 32;
// Corners are intersections of fitted lines, and the contour truncates them: the edge is
// looked for up to this many steps either side of the side.
constexpr int kSearchSteps = 3;
// A piece holds an edge when the mean grey step across it (two steps either side of the
// edge against each other) is at least kMinStep levels and kMinSignificance times its
// standard error over the piece's points.
constexpr double kMinStep = 4.0;
constexpr double kMinSignificance = 3.0;
// The ends of a side, where a rounded or occluded corner often leaves no edge, are skipped.
constexpr double kEndMargin = 0.05;
// Past each corner, the line of a side is measured from kOvershootStart to kOvershootEnd of
// the side's length beyond it.
constexpr double kOvershootStart = 0.03;
constexpr double kOvershootEnd = 0.2;
constexpr int kMinOvershootPieces = 3;
// There, an edge counts when its step is at least this share of the side's median step:
// texture beside a board mostly does not.
constexpr double kOvershootStepShare = 0.5;
// Edge pieces within this many steps across of the side's median offset are aligned with
// it: one straight edge along the side.
constexpr int kAlignedSteps = 1;
// Shorter sides cannot be measured (and belong to no board the locator reports).
constexpr double kMinSideLength = 8.0;

// What a side is measured in: the grey level, or one colour channel of a BGR photo.
constexpr int kGrey = -1;

// Level of `channel` (kGrey: BT.601 weights on B, G, R) at a point, bilinear; NaN outside
// the photo.
double level_at(const cv::Mat& photo, int channel, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0 && x <= photo.cols - 1 && y <= photo.rows - 1)) return NAN;
  const int x0 = std::min(static_cast<int>(x), std::max(photo.cols - 2, 0));
  const int y0 = std::min(static_cast<int>(y), std::max(photo.rows - 2, 0));
  const int x1 = std::min(x0 + 1, photo.cols - 1);
  const int y1 = std::min(y0 + 1, photo.rows - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  auto level = [&photo, channel](int px, int py) {
    const uchar* p = photo.ptr<uchar>(py) + static_cast<std::size_t>(px) * photo.channels();
    if (photo.channels() == 1) return static_cast<double>(p[0]);
    if (channel != kGrey) return static_cast<double>(p[channel]);
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
  };
  const double top = level(x0, y0) * (1.0 - fx) + level(x1, y0) * fx;
  const double bottom = level(x0, y1) * (1.0 - fx) + level(x1, y1) * fx;
  return top * (1.0 - fy) + bottom * fy;
}

// The strongest edge step of a piece: its size (grey levels, 0 for none), its offset
// across the side and its sign (+1 when the grey rises across the side; both towards the
// inside for corners in the order BL, TL, TR, BR).
struct PieceStep {
  double size = 0.0;
  int offset = 0;
  int sign = 0;
};

// Whether the piece of side from `start` to `end` runs along an edge: at one offset across
// the side, up to `search` steps from it, every point of the piece sees a grey step of one
// sign that is strong and consistent over the piece. Returns the strongest such step.
PieceStep piece_edge_step(const cv::Mat& photo, int channel, const cv::Point2d& start,
                          const cv::Point2d& end, const cv::Point2d& across, double step,
                          int search) {
  constexpr int kReach = kSearchSteps + 2;
  constexpr int kOffsets = 2 * kReach + 1;
  // grey[i][k]: point i of the piece, offset k - kReach steps across the side.
  double grey[kPiecePoints][kOffsets];
  for (int i = 0; i < kPiecePoints; ++i) {
    const cv::Point2d p = start + (end - start) * ((i + 0.5) / kPiecePoints);
    for (int k = 0; k < kOffsets; ++k) {
      const double o = (k - kReach) * step;
      grey[i][k] = level_at(photo, channel, p.x + across.x * o, p.y + across.y * o);
    }
  }
  PieceStep strongest;
  for (int c = kReach - search; c <= kReach + search; ++c) {
    double sum = 0.0;
    double sum_squares = 0.0;
    for (int i = 0; i < kPiecePoints; ++i) {
      const double d =
          0.5 * (grey[i][c + 1] + grey[i][c + 2]) - 0.5 * (grey[i][c - 1] + grey[i][c - 2]);
      sum += d;
      sum_squares += d * d;
    }
    const double mean = sum / kPiecePoints;
    const double variance = std::max(0.0, (sum_squares - sum * mean) / (kPiecePoints - 1));
    const double standard_error = std::sqrt(variance / kPiecePoints);
    // NaN (a point outside the photo) fails both comparisons.
    if (std::abs(mean) >= kMinStep && std::abs(mean) >= kMinSignificance * standard_error) {
      if (std::abs(mean) > strongest.size) {
        strongest = PieceStep{std::abs(mean), c - kReach, mean > 0.0 ? 1 : -1};
      }
    }
  }
  return strongest;
}

// The edge steps of the pieces of the line through a and b between parameters t0 and t1 (0
// at a, 1 at b); 0 for a piece without an edge.
std::vector<PieceStep> edge_steps(const cv::Mat& photo, int channel, const cv::Point2d& a,
                                  const cv::Point2d& b, double t0, double t1, double wanted_pieces,
                                  int min_pieces, const cv::Point2d& across, double step,
                                  int search) {
  const int pieces = std::clamp(static_cast<int>(wanted_pieces), min_pieces, kMaxPieces);
  const cv::Point2d first = a + (b - a) * t0;
  const cv::Point2d span = (b - a) * ((t1 - t0) / pieces);
  std::vector<PieceStep> steps(pieces);
  for (int i = 0; i < pieces; ++i) {
    steps[i] = piece_edge_step(photo, channel, first + span * i, first + span * (i + 1), across,
                               step, search);
  }
  return steps;
}

// Share of the steps that are at least `minimum` (and not 0).
float share_at_least(const std::vector<PieceStep>& steps, double minimum) {
  int hits = 0;
  for (const PieceStep& s : steps) hits += s.size > 0.0 && s.size >= minimum;
  return static_cast<float>(hits) / static_cast<float>(steps.size());
}

// Share of the steps that are at least `minimum`, of sign `sign` (either for 0) and within
// kAlignedSteps of `offset`: the same edge as the side's.
float share_of_same_edge(const std::vector<PieceStep>& steps, double minimum, int sign,
                         int offset) {
  int hits = 0;
  for (const PieceStep& s : steps) {
    hits += s.size > 0.0 && s.size >= minimum && (sign == 0 || s.sign == sign) &&
            std::abs(s.offset - offset) <= kAlignedSteps;
  }
  return static_cast<float>(hits) / static_cast<float>(steps.size());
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
    const cv::Point2d across(-(b.y - a.y) / length, (b.x - a.x) / length);
    const double pieces_per_length = 1.0 / (kPieceLength * step);
    // Each side is measured in the grey level or, when one of the photo's colour channels
    // shows its edge along more of it, in that channel: a red frame on a dark green wall
    // can have the wall's grey level.
    // The grey level first: a channel is taken only where it supports more.
    int channel = kGrey;
    std::vector<PieceStep> steps;
    for (const int c : {kGrey, 0, 1, 2}) {
      if (c != kGrey && photo.channels() != 3) break;
      std::vector<PieceStep> in_c =
          edge_steps(photo, c, a, b, kEndMargin, 1.0 - kEndMargin, length * pieces_per_length,
                     kMinPieces, across, step, kSearchSteps);
      const float support = share_at_least(in_c, kMinStep);
      if (c == kGrey || support > evidence.side_support[side]) {
        evidence.side_support[side] = support;
        steps = std::move(in_c);
        channel = c;
      }
    }
    std::vector<double> sizes;
    std::vector<int> offsets;
    int sign_sum = 0;
    for (const PieceStep& s : steps) {
      if (s.size <= 0.0) continue;
      sizes.push_back(s.size);
      offsets.push_back(s.offset);
      sign_sum += s.sign;
    }
    if (sizes.empty()) continue;
    // The side's own edge: its median offset across the side and its prevailing sign.
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    const int offset = offsets[offsets.size() / 2];
    int aligned = 0;
    for (int o : offsets) aligned += std::abs(o - offset) <= kAlignedSteps;
    evidence.alignment[side] = static_cast<float>(aligned) / static_cast<float>(offsets.size());
    evidence.sign_agreement[side] =
        static_cast<float>(std::abs(sign_sum)) / static_cast<float>(sizes.size());
    const int sign = sign_sum > 0 ? 1 : (sign_sum < 0 ? -1 : 0);

    // A board's edges end at its corners; an edge as strong as the side's own, on the side's
    // line, running on past a corner belongs to something else that the outline follows,
    // above all when it is the side's own edge going on (same sign, same offset): an edge of
    // another contrast there is as often a neighbour that lines up with a board's side.
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const double minimum = kOvershootStepShare * sizes[sizes.size() / 2];
    const double overshoot_pieces = (kOvershootEnd - kOvershootStart) * length * pieces_per_length;
    float any_edge = 0.0f;
    float same_edge = 0.0f;
    for (const auto& [t0, t1] : {std::pair{-kOvershootEnd, -kOvershootStart},
                                 std::pair{1.0 + kOvershootStart, 1.0 + kOvershootEnd}}) {
      const std::vector<PieceStep> past =
          edge_steps(photo, channel, a, b, t0, t1, overshoot_pieces, kMinOvershootPieces, across,
                     step, kSearchSteps);
      any_edge += 0.5f * share_at_least(past, minimum);
      same_edge += 0.5f * share_of_same_edge(past, minimum, sign, offset);
    }
    evidence.overshoot[side] = any_edge;
    evidence.same_edge_overshoot[side] = same_edge;
    evidence.side_score[side] = static_cast<float>(
        std::max(0.0, evidence.side_support[side] - kSameEdgeOvershootWeight * same_edge -
                          kOtherEdgeOvershootWeight * (any_edge - same_edge)));
  }
  // The mean over the sides, not the weakest side: on rendered boards and board-less photos
  // the weakest side told them apart less well, since a board's weakest side is often
  // occluded, low in contrast or outside the photo, while false outlines are let down by
  // several sides. Alignment and sign agreement count by each side's support.
  const auto& s = evidence.side_score;
  const double score = (s[0] + s[1] + s[2] + s[3]) / 4.0;
  double support = 0.0;
  double alignment = 0.0;
  double sign_agreement = 0.0;
  for (int side = 0; side < 4; ++side) {
    support += evidence.side_support[side];
    alignment += evidence.side_support[side] * evidence.alignment[side];
    sign_agreement += evidence.side_support[side] * evidence.sign_agreement[side];
  }
  if (support > 0.0) {
    alignment /= support;
    sign_agreement /= support;
  }
  const double z = kConfidenceBias + kConfidenceSideScore * score +
                   kConfidenceAlignment * alignment + kConfidenceSignAgreement * sign_agreement;
  evidence.confidence = static_cast<float>(1.0 / (1.0 + std::exp(-z)));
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
