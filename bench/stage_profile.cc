// Stage profile and memory driver of the board locator.
//
//   vistrel-stage-profile --size=1920x1080 --mode=call          one get_transformation_from_photo
//   vistrel-stage-profile --size=1920x1080 --mode=profile [--repeat=5] [--threads=N]
//
// "call" runs the public call once (for an outside measure of peak memory). "profile" runs
// the stages of that call one after the other, as the pipeline does, and prints the median
// time of each over the repeats as "stage <name> <milliseconds> <share>" lines, then checks that the
// staged segments and outline are those of the public call.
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
#include <opencv2/imgproc.hpp>

#include "bench_inputs.h"
#include "detector/lines_from_fields.h"
#include "detector/outlier_filter.h"
#include "lsd/detect_segments.h"
#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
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

struct Networks {
  torch::jit::Module backbone, df_head, angle_head;
  explicit Networks(const std::string& dir) {
    backbone = torch::jit::load(dir + "/backbone.pt", torch::kCPU);
    df_head = torch::jit::load(dir + "/df_head.pt", torch::kCPU);
    angle_head = torch::jit::load(dir + "/angle_head.pt", torch::kCPU);
    backbone.eval();
    df_head.eval();
    angle_head.eval();
  }
};

// One pass through the stages; adds each stage's time to `times` and returns the outline.
std::vector<cv::Point> staged_call(Transformation& t, Networks& n, const cv::Mat& photo,
                                   std::map<std::string, std::vector<double>>& times,
                                   std::vector<cv::Vec4f>& lines) {
  auto start = Clock::now();
  const cv::Mat contrast = P::increase_contrast(t, photo, 1.0f, 0.0f);
  const cv::Mat enhanced = enhance_image(contrast, std::vector<float>{25.0f});
  cv::Mat grey;
  cv::cvtColor(enhanced, grey, cv::COLOR_RGB2GRAY);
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
  const DetectorFields fields = detector_fields(working, distance_field, line_level_field, 3.0f);
  times["field_preparation"].push_back(ms_since(start));

  start = Clock::now();
  const std::vector<cv::Vec4f> segments = detect_segments(
      working, 1.0, 0.6, 0.0, fields.gradient_magnitude, fields.level_line_angle, true);
  times["detector_core"].push_back(ms_since(start));

  start = Clock::now();
  const OutlierThresholds thresholds = outlier_thresholds("normal");
  cv::Mat normal_angle;
  line_level_field.convertTo(normal_angle, CV_32F);
  normal_angle -= static_cast<float>(1.5707963267948966);
  lines = filter_outlier_lines(working, segments, distance_field, normal_angle,
                               thresholds.min_inlier_ratio, thresholds.max_distance,
                               thresholds.max_angle_gap)
              .first;
  times["outlier_filter"].push_back(ms_since(start));

  // locate_board ends with the warp and the drawing; they are timed again on their own and
  // taken off its time.
  start = Clock::now();
  const Transformation::StructOutput out = P::locate_board(t, photo, lines);
  const double located = ms_since(start);
  start = Clock::now();
  if (out.found) {
    cv::Mat warped, drawn;
    cv::warpPerspective(photo, warped, out.transformation_matrix, photo.size(), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    photo.copyTo(drawn);
    for (size_t s = 0; s + 1 < out.contour.size(); ++s) {
      cv::line(drawn, out.contour[s], out.contour[s + 1], cv::Scalar(0, 255, 0), 2, cv::LINE_8);
    }
  }
  times["warp_and_drawing"].push_back(ms_since(start));
  times["located"].push_back(located);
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--size=", 0) == 0) {
      if (std::sscanf(a.c_str() + 7, "%dx%d", &size.width, &size.height) != 2) return 2;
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
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  const cv::Mat photo = bench::board_photo(size);
  Transformation t(model_dir);
  if (mode == "call") {
    const Transformation::StructOutput out = t.get_transformation_from_photo(photo);
    std::printf("found %d\n", out.found ? 1 : 0);
    return 0;
  }
  if (mode != "profile") return 2;

  Networks n(model_dir);
  std::map<std::string, std::vector<double>> times;
  std::vector<cv::Vec4f> lines;
  std::vector<cv::Point> contour;
  // One untimed pass first: the first forward of a TorchScript module optimises its graph.
  staged_call(t, n, photo, times, lines);
  times.clear();
  for (int r = 0; r < repeat; ++r) contour = staged_call(t, n, photo, times, lines);

  // The candidate search is what locate_board spends besides the warp and the drawing.
  times["candidate_search"] = {median(times["located"]) - median(times["warp_and_drawing"])};
  double total = 0.0;
  for (const char* stage : kStages) total += median(times[stage]);
  for (const char* stage : kStages) {
    const double m = median(times[stage]);
    std::printf("stage %-18s %9.2f ms %6.1f %%\n", stage, m, 100.0 * m / total);
  }
  std::printf("stage %-18s %9.2f ms\n", "total", total);

  const Transformation::StructOutput out = t.get_transformation_from_photo(photo);
  const bool same = out.contour == contour;
  std::printf("staged outline matches the call: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
