/*
 * Finds the first stage of the board search at which a true side was lost. The stage products are
 * checked in search order: detected segments, groups, pairs, then the chosen sides, and the first
 * check that fails names the cause. A single geometric test with one tolerance, derived from the
 * true outline, decides every match, so truth and products must be in the same pixel coordinates.
 */
#include "miss_cause.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vistrel_tools {

namespace {

constexpr double kMaxAngleDeg = 4.0;
// Tolerance: this share of the true outline's mean diagonal, and at least kMinTolerance px.
constexpr double kToleranceOfDiagonal = 0.015;
constexpr double kMinTolerance = 4.0;
constexpr float kMinLineLength = 50.0f;  // the search's own length filter

// `d` must have length 1; the cross product is then the distance in pixels from `p` to the endless
// line through `a`.
double point_line_distance(const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& d) {
  const cv::Point2d v = p - a;
  return std::abs(v.x * d.y - v.y * d.x);
}

// Sides top, bottom, right, left of true corners TL, TR, BR, BL.
std::array<std::array<cv::Point2f, 2>, 4> true_sides(const Quad& t) {
  // classify_miss relies on this index order when it matches sides to groups, pairs and chosen
  // lines.
  return {{{t[0], t[1]}, {t[3], t[2]}, {t[1], t[2]}, {t[0], t[3]}}};
}

// A mean diagonal of 1000 px gives 15 px; below about 267 px the minimum of 4 px takes over.
double tolerance_of(const Quad& t) {
  const double diagonal = 0.5 * (cv::norm(t[2] - t[0]) + cv::norm(t[3] - t[1]));
  return std::max(kMinTolerance, kToleranceOfDiagonal * diagonal);
}

bool any_along(const Lines& lines, const std::array<cv::Point2f, 2>& side, double tolerance) {
  return std::any_of(lines.begin(), lines.end(), [&](const cv::Vec4f& s) {
    return lies_along(s, side[0], side[1], tolerance);
  });
}

// Whether some kept pair is made of the two true sides `first` and `second`.
bool true_pair_kept(const std::vector<Lines>& pairs, const std::array<cv::Point2f, 2>& first,
                    const std::array<cv::Point2f, 2>& second, double tolerance) {
  // Order within a pair counts, and both sides must be in the same pair: two pairs holding one
  // true side each do not qualify.
  return std::any_of(pairs.begin(), pairs.end(), [&](const Lines& pair) {
    return pair.size() == 2 && lies_along(pair[0], first[0], first[1], tolerance) &&
           lies_along(pair[1], second[0], second[1], tolerance);
  });
}

}  // namespace

// The evaluation tool counts misses under these texts, so two causes sharing a text would be
// counted as one.
std::string miss_cause_text(MissCause cause) {
  switch (cause) {
    case MissCause::kNoSegmentAlongASide:
      return "no segment along a true side";
    case MissCause::kSideDroppedByCentre:
      return "a side dropped by the central square";
    case MissCause::kSideAcrossTheCentre:
      return "a side dropped across the centre line";
    case MissCause::kNoPairOnAnAxis:
      return "no pair on an axis";
    case MissCause::kWrongCandidateChosen:
      return "a wrong candidate chosen";
    case MissCause::kCornersOff:
      return "the true sides chosen, corners off";
  }
  return "unknown";
}

bool lies_along(const cv::Vec4f& s, const cv::Point2f& a, const cv::Point2f& b, double tolerance) {
  const cv::Point2d pa(a), pb(b);
  const double side_length = cv::norm(pb - pa);
  const cv::Point2d p(s[0], s[1]), q(s[2], s[3]);
  const double length = cv::norm(q - p);
  // Rejects a side or segment of zero length before the divisions below; written as negations, the
  // tests reject NaN lengths too.
  if (!(side_length > 0) || !(length > 0)) return false;
  const cv::Point2d d = (pb - pa) / side_length;
  const cv::Point2d e = (q - p) / length;
  // The absolute value makes the direction in which a segment was drawn irrelevant.
  const double cos_angle = std::abs(d.x * e.x + d.y * e.y);
  // The cosine falls as the angle grows, so a value below cos 4 deg, about 0.998, means the
  // segment is tilted too far.
  if (cos_angle < std::cos(kMaxAngleDeg * CV_PI / 180.0)) return false;
  if (point_line_distance(p, pa, d) > tolerance || point_line_distance(q, pa, d) > tolerance) {
    return false;
  }
  // Only the middle must fall between the corners, so a segment may overshoot. On a 100 px side,
  // one running from 60 to 130 has its middle at 95 and passes; one from 80 to 130 has it at 105
  // and fails.
  const cv::Point2d middle = 0.5 * (p + q) - pa;
  const double along = middle.x * d.x + middle.y * d.y;
  return along >= 0 && along <= side_length;
}

MissCause classify_miss(const Quad& truth, const SearchProducts& products) {
  const auto sides = true_sides(truth);
  const double tolerance = tolerance_of(truth);
  Lines long_lines;
  for (const cv::Vec4f& s : products.detected) {
    // The comparison is strict: a segment of exactly 50 px does not count as detected.
    if (std::hypot(double{s[2]} - s[0], double{s[3]} - s[1]) > kMinLineLength) {
      long_lines.push_back(s);
    }
  }
  for (const auto& side : sides) {
    if (!any_along(long_lines, side, tolerance)) return MissCause::kNoSegmentAlongASide;
  }
  // Each side must reach its own group: top above, bottom below, right right, left left.
  const std::array<const Lines*, 4> groups{&products.above, &products.below, &products.right,
                                           &products.left};
  // Sides are tried as top, bottom, right, left, and the first one absent from its group decides
  // the cause.
  for (int i = 0; i < 4; ++i) {
    if (any_along(*groups[i], sides[i], tolerance)) continue;
    // A segment along the side was detected, so it was lost in grouping. If it is not in the
    // central group either, the other cause follows by elimination.
    return any_along(products.central, sides[i], tolerance) ? MissCause::kSideDroppedByCentre
                                                            : MissCause::kSideAcrossTheCentre;
  }
  if (!true_pair_kept(products.horizontal_pairs, sides[0], sides[1], tolerance) ||
      !true_pair_kept(products.vertical_pairs, sides[2], sides[3], tolerance)) {
    return MissCause::kNoPairOnAnAxis;
  }
  // Chosen sides arrive as left, top, right, bottom.
  const Lines& c = products.chosen;
  // The size test guards the indexing and also means that an empty choice counts as a wrong
  // candidate.
  const bool true_sides_chosen = c.size() == 4 &&
                                 lies_along(c[1], sides[0][0], sides[0][1], tolerance) &&
                                 lies_along(c[3], sides[1][0], sides[1][1], tolerance) &&
                                 lies_along(c[2], sides[2][0], sides[2][1], tolerance) &&
                                 lies_along(c[0], sides[3][0], sides[3][1], tolerance);
  // With all four true sides chosen, only the position of the corners is left to explain the miss.
  return true_sides_chosen ? MissCause::kCornersOff : MissCause::kWrongCandidateChosen;
}

}  // namespace vistrel_tools
