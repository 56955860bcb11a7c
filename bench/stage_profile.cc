// Stage profile and memory driver of the board locator.
//
//   vistrel-stage-profile --size=1920x1080 --mode=render --out=scene.png
//   vistrel-stage-profile --size=1920x1080 --mode=call          one get_transformation_from_photo
//   vistrel-stage-profile --size=1920x1080 --mode=profile [--repeat=5] [--threads=N]
//
// "render" writes the rendered scene of that size to a file and does nothing else: rendering
// a 12-megapixel scene takes more memory than locating its board, so an outside measure of
// one call's peak memory reads the scene from a file (VISTREL_BENCH_PHOTO) instead. "call"
// runs the public call once on the scene or the named photo, and prints "found 0" or
// "found 1". "profile" runs the stages of that call one after the other, as the pipeline
// does, and prints the median time of each over the repeats as "stage <name> <milliseconds>
// <share>" lines, then "found 0" or "found 1" for the public call and whether the staged
// corners and outline are those of that call.
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_inputs.h"
#include "bench_networks.h"
#include "board_locator/pipeline_constants.h"
#include "detector/angle_field.h"
#include "detector/lines_from_fields.h"
#include "detector/outlier_filter.h"
#include "detector_grey.h"
#include "lsd/detect_segments.h"
#include "transformation_test_peer.h"
#include "vistrel/line_geometry.h"
#include "vistrel/transformation.h"

namespace {

using P = TransformationTestPeer;
using Clock = std::chrono::steady_clock;

const char* const kStages[] = {"enhancement",     "networks",       "field_preparation",
                               "detector_core",   "outlier_filter", "candidate_search",
                               "warp_and_drawing"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench::Networks;

using Lines = std::vector<cv::Vec4f>;

bool corners_match = true;

// locate_board's steps from the detected segments to the four corners, through the test peer.
std::vector<cv::Point2f> candidate_search(Transformation& t, const cv::Size& size,
                                          const Lines& detected) {
  const cv::Point2f centre(static_cast<float>(size.width) * 0.5f,
                           static_cast<float>(size.height) * 0.5f);
  Lines long_lines;
  for (const cv::Vec4f& line : detected) {
    if (line_length(line) > MIN_LINE_LENGTH) long_lines.push_back(line);
  }
  const Lines filtered = P::filter_lines_by_rectangle(t, long_lines, size);
  const Lines horizontal = P::check_lines_empty_and_orientation(t, filtered, "horizontal");
  const Lines vertical = P::check_lines_empty_and_orientation(t, filtered, "vertical");
  Lines above, below, right, left;
  std::tie(above, below, right, left) = P::sort_lines_into_quarts(t, horizontal, vertical, centre);
  above = P::rank_lines_by_length(t, above);
  below = P::rank_lines_by_length(t, below);
  right = P::rank_lines_by_length(t, right);
  left = P::rank_lines_by_length(t, left);

  auto best_pairs = [&](const Lines& first, const Lines& second, const std::string& orientation) {
    std::vector<Transformation::ScoredCandidate> candidates;
    const size_t n_first = std::min(first.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
    const size_t n_second = std::min(second.size(), static_cast<size_t>(PAIR_SCAN_LIMIT));
    for (size_t i = 0; i < n_first; ++i) {
      for (size_t j = 0; j < n_second; ++j) {
        float t0, t1, t2, t3;
        std::tie(t0, t1, t2, t3) =
            P::line_pair_scoring_function(t, first[i], second[j], orientation, centre);
        const float k = static_cast<float>(candidates.size());
        candidates.emplace_back(Lines{first[i], second[j]}, std::vector<float>{k, t0, t1, t2, t3});
      }
    }
    if (candidates.empty()) return std::vector<Lines>();
    return P::choose_best_pair(t, candidates, BEST_PAIR_COUNT, P::pair_weights(t));
  };
  const std::vector<Lines> horizontal_pairs = best_pairs(above, below, "horizontal");
  const std::vector<Lines> vertical_pairs = best_pairs(right, left, "vertical");

  std::vector<Transformation::ScoredCandidate> quads;
  for (size_t i = 0; i < horizontal_pairs.size(); ++i) {
    for (size_t j = 0; j < vertical_pairs.size(); ++j) {
      Lines sides =
          P::found_lines_to_extended_quad(t, Lines{horizontal_pairs[i][0], horizontal_pairs[i][1],
                                                   vertical_pairs[j][0], vertical_pairs[j][1]});
      float q0, q1, q2, q3, q4, q5, q6;
      std::tie(q0, q1, q2, q3, q4, q5, q6) = P::quad_line_scoring_function(t, sides, centre);
      const float k = static_cast<float>(quads.size());
      const float places = static_cast<float>(i + j);
      quads.emplace_back(std::move(sides),
                         std::vector<float>{k, q0, q1, q2, q3, q4, q5, places, q6});
    }
  }
  if (quads.empty()) return {};
  const std::vector<int> order = P::choose_best_quad(t, quads, BEST_QUAD_COUNT, P::quad_weights(t));
  if (order.empty()) return {};
  Lines quad = std::get<0>(quads[order.front()]);
  for (const int index : order) {
    if (P::is_valid_quadrilateral(t, std::get<0>(quads[index]))) {
      quad = std::get<0>(quads[index]);
      break;
    }
  }
  const cv::Vec4f e0 = extend_line(quad[1], EXTENSION_LENGTH);
  const cv::Vec4f e1 = extend_line(quad[3], EXTENSION_LENGTH);
  const cv::Vec4f e2 = extend_line(quad[2], EXTENSION_LENGTH);
  const cv::Vec4f e3 = extend_line(quad[0], EXTENSION_LENGTH);
  cv::Point2f bl(0, 0), tl(0, 0), tr(0, 0), br(0, 0);
  intersect_lines(e1, e3, bl);
  intersect_lines(e0, e3, tl);
  intersect_lines(e0, e2, tr);
  intersect_lines(e1, e2, br);
  return {bl, tl, tr, br};
}

// One pass through the stages; adds each stage's time to `times` and returns the outline.
std::vector<cv::Point> staged_call(Transformation& t, Networks& n, const cv::Mat& photo,
                                   std::map<std::string, std::vector<double>>& times,
                                   std::vector<cv::Vec4f>& lines) {
  auto start = Clock::now();
  const cv::Mat grey = bench::detector_grey(t, photo);
  times["enhancement"].push_back(ms_since(start));

  start = Clock::now();
  const cv::Mat working = grey.clone();
  cv::Mat scaled;
  working.convertTo(scaled, CV_32F, 0.00392156862745098, 0.0);
  torch::Tensor input =
      torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}, torch::kFloat32).clone();
  torch::NoGradGuard no_grad;
  torch::Tensor features = n.backbone.forward({input}).toTensor();
  torch::Tensor distance =
      n.df_head.forward({features}).toTensor().squeeze(1).neg().exp().mul(5.0).contiguous();
  torch::Tensor line_level =
      n.angle_head.forward({features}).toTensor().squeeze(1).mul(3.141592653589793).contiguous();
  const cv::Mat distance_field(working.rows, working.cols, CV_32F, distance.data_ptr<float>());
  const cv::Mat line_level_field(working.rows, working.cols, CV_32F, line_level.data_ptr<float>());
  times["networks"].push_back(ms_since(start));

  start = Clock::now();
  // The smoothed image serves the field and the outlier filter, as in lines_from_fields.
  const cv::Mat smoothed = smoothed_for_gradient(working);
  const DetectorFields fields =
      detector_fields_with_gradient(smoothed, working, distance_field, line_level_field, 3.0f);
  times["field_preparation"].push_back(ms_since(start));

  start = Clock::now();
  const std::vector<cv::Vec4f> segments = detect_segments(
      working, 1.0, 0.6, 0.0, fields.gradient_magnitude, fields.level_line_angle, true);
  times["detector_core"].push_back(ms_since(start));

  start = Clock::now();
  const OutlierThresholds thresholds = outlier_thresholds("normal");
  lines = filter_outlier_lines_at_samples(segments, smoothed, distance_field, line_level_field,
                                          thresholds.min_inlier_ratio, thresholds.max_distance,
                                          thresholds.max_angle_gap);
  times["outlier_filter"].push_back(ms_since(start));

  // The candidate search as locate_board runs it, up to the corners; then the rest of
  // locate_board, whose outline must come out the same.
  start = Clock::now();
  const std::vector<cv::Point2f> corners = candidate_search(t, photo.size(), lines);
  times["candidate_search"].push_back(ms_since(start));
  start = Clock::now();
  const Transformation::StructOutput out = P::locate_board(t, photo, lines);
  times["warp_and_drawing"].push_back(
      std::max(0.0, ms_since(start) - times["candidate_search"].back()));
  for (size_t c = 0; c < corners.size() && c < out.contour.size(); ++c) {
    if (cv::Point(static_cast<int>(corners[c].x), static_cast<int>(corners[c].y)) !=
        out.contour[c]) {
      corners_match = false;
    }
  }
  return out.contour;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  cv::Size size(1920, 1080);
  std::string mode = "profile";
  int repeat = 5;
  std::string model_dir = VISTREL_BENCH_MODEL_DIR;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--size=", 0) == 0) {
      if (std::sscanf(a.c_str() + 7, "%dx%d", &size.width, &size.height) != 2 || size.width < 1 ||
          size.height < 1) {
        std::fprintf(stderr, "bad size %s\n", a.c_str() + 7);
        return 2;
      }
    } else if (a.rfind("--mode=", 0) == 0) {
      mode = a.substr(7);
    } else if (a.rfind("--repeat=", 0) == 0) {
      repeat = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--threads=", 0) == 0) {
      const int threads = std::atoi(a.c_str() + 10);
      cv::setNumThreads(threads);
      at::set_num_threads(threads);
    } else if (a.rfind("--models=", 0) == 0) {
      model_dir = a.substr(9);
    } else if (a.rfind("--out=", 0) == 0) {
      out_path = a.substr(6);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  if (mode == "render") {
    bool written = false;
    try {
      written = !out_path.empty() && cv::imwrite(out_path, bench::rendered_board_photo(size));
    } catch (const cv::Exception&) {
      // A name without an image extension has no writer.
    }
    if (!written) {
      std::fprintf(stderr, "cannot write the scene to \"%s\"\n", out_path.c_str());
      return 2;
    }
    return 0;
  }

  const cv::Mat photo = bench::board_photo(size);
  Transformation t(model_dir);
  if (mode == "call") {
    const Transformation::StructOutput out = t.get_transformation_from_photo(photo);
    std::printf("found %d\n", out.found ? 1 : 0);
    return 0;
  }
  if (mode != "profile") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  Networks n(model_dir);
  std::map<std::string, std::vector<double>> times;
  std::vector<cv::Vec4f> lines;
  std::vector<cv::Point> contour;
  // One untimed pass first: the first forward of a TorchScript module optimises its graph.
  staged_call(t, n, photo, times, lines);
  times.clear();
  for (int r = 0; r < repeat; ++r) contour = staged_call(t, n, photo, times, lines);

  double total = 0.0;
  for (const char* stage : kStages) total += median(times[stage]);
  for (const char* stage : kStages) {
    const double m = median(times[stage]);
    std::printf("stage %-18s %9.2f ms %6.1f %%\n", stage, m, 100.0 * m / total);
  }
  std::printf("stage %-18s %9.2f ms\n", "total", total);

  const Transformation::StructOutput out = t.get_transformation_from_photo(photo);
  std::printf("found %d\n", out.found ? 1 : 0);
  const bool same = out.contour == contour && corners_match;
  std::printf("staged corners and outline match the call: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
