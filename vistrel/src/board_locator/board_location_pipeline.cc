#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "board_locator/outline_drawing.h"
#include "board_locator/pipeline_constants.h"
#include "segmora/line_detector.h"
#include "vistrel/enhancement.h"
#include "vistrel/line_geometry.h"
#include "vistrel/transformation.h"

namespace {

using Lines = std::vector<cv::Vec4f>;

// Truncation toward zero, saturated: nearly parallel extended sides can put a corner far
// beyond the range of int, and a NaN corner must not reach an undefined conversion.
int truncate_to_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

std::vector<cv::Vec4f> Transformation::create_detector_lines(cv::Mat& image) {
  if (image.channels() == 3) {
    cv::cvtColor(image, image, cv::COLOR_RGB2GRAY);
  } else {
    image.convertTo(image, CV_8U, 1.0, 0.0);
  }
  return line_detector->detect(image);
}

Transformation::StructOutput Transformation::get_transformation_from_photo(const cv::Mat& photo) {
  return locate(photo).result;
}

std::vector<cv::Vec4f> Transformation::detect_photo_lines(const cv::Mat& photo) {
  const cv::Mat contrast = increase_contrast(photo, 1.0f, 0.0f);
  const cv::Mat enhanced = enhance_image(contrast, std::vector<float>{25.0f});
  // The photo is BGR, yet the grey image takes the RGB weights (the red weight on channel
  // 0): this is the grey image the detector's networks are given everywhere.
  cv::Mat grey;
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
  return create_detector_lines(grey);
}

Transformation::StructOutput Transformation::locate_board(const cv::Mat& photo,
                                                          const Lines& detected) const {
  std::vector<cv::Point2f> corners;
  if (!find_board_corners(photo, detected, corners)) return StructOutput();
  return result_from_corners(photo, corners);
}

bool Transformation::find_board_corners(const cv::Mat& photo, const Lines& detected,
                                        std::vector<cv::Point2f>& corners) const {
  const cv::Point2f centre(static_cast<float>(photo.cols) * 0.5f,
                           static_cast<float>(photo.rows) * 0.5f);
  Lines long_lines;
  for (const cv::Vec4f& line : detected) {
    if (line_length(line) > MIN_LINE_LENGTH) long_lines.push_back(line);
  }
  const Lines filtered = filter_lines_by_rectangle(long_lines, cv::Size(photo.cols, photo.rows));
  const Lines horizontal = check_lines_empty_and_orientation(filtered, "horizontal");
  const Lines vertical = check_lines_empty_and_orientation(filtered, "vertical");

  Lines lines_above, lines_below, lines_right, lines_left;
  std::tie(lines_above, lines_below, lines_right, lines_left) =
      sort_lines_into_quarts(horizontal, vertical, centre);
  lines_above = rank_lines_by_length(lines_above);
  lines_below = rank_lines_by_length(lines_below);
  lines_right = rank_lines_by_length(lines_right);
  lines_left = rank_lines_by_length(lines_left);

  // Every pair of a line of the first group with a line of the second, numbered from 0.
  auto best_pairs = [&](const Lines& first, const Lines& second, const std::string& orientation) {
    std::vector<ScoredCandidate> candidates;
    const size_t n_first = std::min(first.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
    const size_t n_second = std::min(second.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
    for (size_t i = 0; i < n_first; ++i) {
      for (size_t j = 0; j < n_second; ++j) {
        float t0, t1, t2, t3;
        std::tie(t0, t1, t2, t3) =
            line_pair_scoring_function(first[i], second[j], orientation, centre);
        const float k = static_cast<float>(candidates.size());
        candidates.emplace_back(Lines{first[i], second[j]}, std::vector<float>{k, t0, t1, t2, t3});
      }
    }
    if (candidates.empty()) return std::vector<Lines>();
    return choose_best_pair(candidates, BEST_PAIR_COUNT, pair_weights);
  };
  const std::vector<Lines> horizontal_pairs = best_pairs(lines_above, lines_below, "horizontal");
  const std::vector<Lines> vertical_pairs = best_pairs(lines_right, lines_left, "vertical");

  std::vector<ScoredCandidate> quads;
  for (size_t i = 0; i < horizontal_pairs.size(); ++i) {
    for (size_t j = 0; j < vertical_pairs.size(); ++j) {
      const Lines four{horizontal_pairs[i][0], horizontal_pairs[i][1], vertical_pairs[j][0],
                       vertical_pairs[j][1]};
      Lines sides = found_lines_to_extended_quad(four);
      float q0, q1, q2, q3, q4, q5, q6;
      std::tie(q0, q1, q2, q3, q4, q5, q6) = quad_line_scoring_function(sides, centre);
      const float k = static_cast<float>(quads.size());
      const float places = static_cast<float>(i + j);
      quads.emplace_back(std::move(sides),
                         std::vector<float>{k, q0, q1, q2, q3, q4, q5, places, q6});
    }
  }
  std::vector<int> order;
  if (!quads.empty()) order = choose_best_quad(quads, BEST_QUAD_COUNT, quad_weights);

  std::vector<Lines> chosen;
  for (const int index : order) chosen.push_back(std::get<0>(quads[index]));
  if (chosen.empty()) return false;

  // The first plausible candidate, or else the best-ranked one.
  Lines quad = chosen.front();
  for (const Lines& candidate : chosen) {
    if (is_valid_quadrilateral(candidate)) {
      quad = candidate;
      break;
    }
  }

  // Sides arrive as (left, top, right, bottom).
  const cv::Vec4f e0 = extend_line(quad[1], EXTENSION_LENGTH);  // top
  const cv::Vec4f e1 = extend_line(quad[3], EXTENSION_LENGTH);  // bottom
  const cv::Vec4f e2 = extend_line(quad[2], EXTENSION_LENGTH);  // right
  const cv::Vec4f e3 = extend_line(quad[0], EXTENSION_LENGTH);  // left
  cv::Point2f bl(0, 0), tl(0, 0), tr(0, 0), br(0, 0);
  intersect_lines(e1, e3, bl);
  intersect_lines(e0, e3, tl);
  intersect_lines(e0, e2, tr);
  intersect_lines(e1, e2, br);
  corners = {bl, tl, tr, br};
  return true;
}

Transformation::StructOutput Transformation::result_from_corners(
    const cv::Mat& photo, const std::vector<cv::Point2f>& corners) const {
  StructOutput output;
  const auto src_dst = create_src_and_dst(corners);
  output.transformation_matrix =
      cv::getPerspectiveTransform(src_dst.first, src_dst.second, cv::DECOMP_LU);
  cv::warpPerspective(photo, output.unwarped_image, output.transformation_matrix,
                      cv::Size(photo.cols, photo.rows), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));

  for (const cv::Point2f& p : {corners[0], corners[1], corners[2], corners[3], corners[0]}) {
    output.contour.emplace_back(truncate_to_int(p.x), truncate_to_int(p.y));
  }

  photo.copyTo(output.contour_image);
  draw_outline(output.contour_image, output.contour);
  output.found = true;
  return output;
}
