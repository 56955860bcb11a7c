#include "board_locator/board_location_stages.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "board_locator/float_to_int.h"
#include "board_locator/outline_drawing.h"
#include "board_locator/pipeline_constants.h"
#include "candidate_search/candidate_order.h"
#include "candidate_search/line_pair_scoring.h"
#include "vistrel/enhancement.h"
#include "vistrel/line_geometry.h"

namespace vistrel {

namespace {

// Bit equality: a segment with NaN ends equals its own copy, which == would deny.
bool same_segment(const cv::Vec4f& a, const cv::Vec4f& b) {
  return std::memcmp(a.val, b.val, sizeof(a.val)) == 0;
}

// The segments of `all` that are in none of `kept`, each of which is a sub-list of `all` in
// its order. Every step of the grouping decides a segment by its values alone, so equal
// segments share their fate and the first unmatched `kept` entry equal to a segment is the
// one that segment became.
Lines left_out(const Lines& all, std::initializer_list<const Lines*> kept) {
  std::vector<size_t> next(kept.size(), 0);
  Lines dropped;
  for (const cv::Vec4f& s : all) {
    bool found = false;
    size_t k = 0;
    for (const Lines* list : kept) {
      if (next[k] < list->size() && same_segment((*list)[next[k]], s)) {
        ++next[k];
        found = true;
        break;
      }
      ++k;
    }
    if (!found) dropped.push_back(s);
  }
  return dropped;
}

}  // namespace

std::vector<Lines> RankedCandidates::ranked_lines() const {
  std::vector<Lines> lines;
  lines.reserve(order.size());
  for (const int index : order) lines.push_back(std::get<0>(candidates[index]));
  return lines;
}

cv::Point2f BoardLocationStages::centre_of(const cv::Mat& photo) {
  return cv::Point2f(static_cast<float>(photo.cols) * 0.5f, static_cast<float>(photo.rows) * 0.5f);
}

cv::Mat BoardLocationStages::enhance(const Transformation& locator, const cv::Mat& photo) {
  const cv::Mat contrast = locator.increase_contrast(photo, 1.0f, 0.0f);
  return enhance_image(contrast, std::vector<float>{25.0f});
}

cv::Mat BoardLocationStages::detector_grey(const cv::Mat& enhanced) {
  // The photo is BGR, yet the grey image takes the RGB weights (the red weight on channel
  // 0): this is the grey image the detector's networks are given everywhere.
  cv::Mat grey;
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

Lines BoardLocationStages::detect(Transformation& locator, const cv::Mat& enhanced) {
  cv::Mat grey = detector_grey(enhanced);
  return locator.create_detector_lines(grey);
}

LineGroups BoardLocationStages::group(const Transformation& locator, const Lines& detected,
                                      const cv::Size& size, bool keep_dropped) {
  LineGroups groups;
  const cv::Point2f centre(static_cast<float>(size.width) * 0.5f,
                           static_cast<float>(size.height) * 0.5f);
  Lines long_lines;
  for (const cv::Vec4f& line : detected) {
    if (line_length(line) > MIN_LINE_LENGTH) {
      long_lines.push_back(line);
    } else if (keep_dropped) {
      groups.short_lines.push_back(line);
    }
  }
  const Lines filtered = locator.filter_lines_by_rectangle(long_lines, size);
  const Lines horizontal = locator.check_lines_empty_and_orientation(filtered, "horizontal");
  const Lines vertical = locator.check_lines_empty_and_orientation(filtered, "vertical");
  std::tie(groups.above, groups.below, groups.right, groups.left) =
      locator.sort_lines_into_quarts(horizontal, vertical, centre);
  if (keep_dropped) {
    groups.central = left_out(long_lines, {&filtered});
    groups.straddling = left_out(horizontal, {&groups.above, &groups.below});
    const Lines vertical_straddling = left_out(vertical, {&groups.right, &groups.left});
    groups.straddling.insert(groups.straddling.end(), vertical_straddling.begin(),
                             vertical_straddling.end());
  }
  groups.above = locator.rank_lines_by_length(groups.above);
  groups.below = locator.rank_lines_by_length(groups.below);
  groups.right = locator.rank_lines_by_length(groups.right);
  groups.left = locator.rank_lines_by_length(groups.left);
  return groups;
}

RankedCandidates BoardLocationStages::rank_pairs(const Transformation& locator, const Lines& first,
                                                 const Lines& second,
                                                 const std::string& orientation,
                                                 const cv::Point2f& centre) {
  RankedCandidates pairs;
  const size_t n_first = std::min(first.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
  const size_t n_second = std::min(second.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
  for (size_t i = 0; i < n_first; ++i) {
    for (size_t j = 0; j < n_second; ++j) {
      float t0, t1, t2, t3;
      std::tie(t0, t1, t2, t3) =
          locator.line_pair_scoring_function(first[i], second[j], orientation, centre);
      const float k = static_cast<float>(pairs.candidates.size());
      pairs.candidates.emplace_back(Lines{first[i], second[j]},
                                    std::vector<float>{k, t0, t1, t2, t3});
    }
  }
  // The order choose_best_pair takes its pairs in, kept with the candidates it points into.
  if (!pairs.candidates.empty()) {
    pairs.order = best_pair_order(locator.rank_columns(score_table(pairs.candidates)),
                                  BEST_PAIR_COUNT, locator.pair_weights);
  }
  return pairs;
}

RankedCandidates BoardLocationStages::rank_quadrilaterals(
    const Transformation& locator, const std::vector<Lines>& horizontal_pairs,
    const std::vector<Lines>& vertical_pairs, const cv::Point2f& centre) {
  RankedCandidates quads;
  for (size_t i = 0; i < horizontal_pairs.size(); ++i) {
    for (size_t j = 0; j < vertical_pairs.size(); ++j) {
      const Lines four{horizontal_pairs[i][0], horizontal_pairs[i][1], vertical_pairs[j][0],
                       vertical_pairs[j][1]};
      Lines sides = locator.found_lines_to_extended_quad(four);
      float q0, q1, q2, q3, q4, q5, q6;
      std::tie(q0, q1, q2, q3, q4, q5, q6) = locator.quad_line_scoring_function(sides, centre);
      const float k = static_cast<float>(quads.candidates.size());
      const float places = static_cast<float>(i + j);
      quads.candidates.emplace_back(std::move(sides),
                                    std::vector<float>{k, q0, q1, q2, q3, q4, q5, places, q6});
    }
  }
  if (!quads.candidates.empty()) {
    quads.order = locator.choose_best_quad(quads.candidates, BEST_QUAD_COUNT, locator.quad_weights);
  }
  return quads;
}

BoardChoice BoardLocationStages::choose(const Transformation& locator,
                                        const RankedCandidates& quadrilaterals) {
  BoardChoice choice;
  if (quadrilaterals.order.empty()) return choice;
  // The first plausible candidate, or else the best-ranked one.
  choice.candidate = quadrilaterals.order.front();
  for (const int index : quadrilaterals.order) {
    if (locator.is_valid_quadrilateral(std::get<0>(quadrilaterals.candidates[index]))) {
      choice.candidate = index;
      choice.plausible = true;
      break;
    }
  }
  choice.sides = std::get<0>(quadrilaterals.candidates[choice.candidate]);

  // Sides arrive as (left, top, right, bottom).
  const Lines& quad = choice.sides;
  const cv::Vec4f e0 = extend_line(quad[1], EXTENSION_LENGTH);  // top
  const cv::Vec4f e1 = extend_line(quad[3], EXTENSION_LENGTH);  // bottom
  const cv::Vec4f e2 = extend_line(quad[2], EXTENSION_LENGTH);  // right
  const cv::Vec4f e3 = extend_line(quad[0], EXTENSION_LENGTH);  // left
  // A corner of parallel sides stays at the origin and enters the matrix as it is.
  cv::Point2f bl(0, 0), tl(0, 0), tr(0, 0), br(0, 0);
  intersect_lines(e1, e3, bl);
  intersect_lines(e0, e3, tl);
  intersect_lines(e0, e2, tr);
  intersect_lines(e1, e2, br);
  choice.corners = {bl, tl, tr, br};
  return choice;
}

Transformation::StructOutput BoardLocationStages::rectify(const Transformation& locator,
                                                          const cv::Mat& photo,
                                                          const BoardChoice& choice) {
  Transformation::StructOutput output;
  if (!choice.found()) return output;
  const std::vector<cv::Point2f>& corners = choice.corners;
  const auto src_dst = locator.create_src_and_dst(corners);
  output.transformation_matrix =
      cv::getPerspectiveTransform(src_dst.first, src_dst.second, cv::DECOMP_LU);
  // The two images are the call's largest products, each at the photo's full size; a
  // locator told that its caller reads neither leaves both empty.
  const bool images = locator.options().result_images;
  if (images) {
    cv::warpPerspective(photo, output.unwarped_image, output.transformation_matrix,
                        cv::Size(photo.cols, photo.rows), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(0));
  }

  for (const size_t c : {0, 1, 2, 3, 0}) {
    output.contour.emplace_back(truncate_to_int_nan_to_zero(corners[c].x),
                                truncate_to_int_nan_to_zero(corners[c].y));
  }

  if (images) {
    photo.copyTo(output.contour_image);
    draw_outline(output.contour_image, output.contour);
  }
  output.found = true;
  return output;
}

}  // namespace vistrel
