// Benchmarks of the board locator's hot paths, each beside the reference operation it is
// compared with. Inputs are generated once per case, outside the timed loop.
//
// Extra flag: --threads=N sets OpenCV's and LibTorch's thread counts before any case runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ATen/Parallel.h>
#include <torch/script.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_inputs.h"
#include "bench_networks.h"
#include "detector/lines_from_fields.h"
#include "detector_grey.h"
#include "enhancement/image_enhancement_reference.h"
#include "lsd/detect_segments.h"
#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

namespace {

using P = TransformationTestPeer;
using vistrel::enhance_image_reference;

const cv::Size kFullHd(1920, 1080);

Transformation& locator() {
  static Transformation t(VISTREL_BENCH_MODEL_DIR);
  return t;
}

// ---- Enhancement ------------------------------------------------------------------------

void BM_EnhanceImage(benchmark::State& state) {
  const cv::Mat photo = bench::board_photo(kFullHd);
  for (auto _ : state) benchmark::DoNotOptimize(enhance_image(photo, {25.0f}));
}
BENCHMARK(BM_EnhanceImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceImageReference(benchmark::State& state) {
  const cv::Mat photo = bench::board_photo(kFullHd);
  for (auto _ : state) benchmark::DoNotOptimize(enhance_image_reference(photo, {25.0f}));
}
BENCHMARK(BM_EnhanceImageReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// The step the enhancement cannot avoid: one 163-tap separable Gaussian over a float plane.
void BM_SepFilter2D(benchmark::State& state) {
  cv::Mat plane(kFullHd, CV_32FC1);
  cv::RNG rng(3);
  rng.fill(plane, cv::RNG::UNIFORM, 1.0, 256.0);
  const cv::Mat kernel = cv::getGaussianKernel(163, 25.0, CV_64F);
  cv::Mat blurred;
  for (auto _ : state) {
    cv::sepFilter2D(plane, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0.0,
                    cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(blurred.data);
  }
}
BENCHMARK(BM_SepFilter2D)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blur as the enhancement runs it: its two passes over row strips in parallel (as FMA
// chains where the CPU has them and OpenCV is left optimised).
void BM_GaussianFilterStrips(benchmark::State& state) {
  cv::Mat plane(kFullHd, CV_32FC1);
  cv::RNG rng(3);
  rng.fill(plane, cv::RNG::UNIFORM, 1.0, 256.0);
  for (auto _ : state) benchmark::DoNotOptimize(gaussian_filter(plane, 0, 25.0f));
}
BENCHMARK(BM_GaussianFilterStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Candidate search -------------------------------------------------------------------

// The same 500 segments on both images, as the ratio is stated. On the larger image they all
// lie far from its centre, so none of them is walked.
void BM_FilterLinesByRectangle(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::vector<cv::Vec4f> segments = bench::random_segments(500);
  Transformation& t = locator();
  for (auto _ : state) benchmark::DoNotOptimize(P::filter_lines_by_rectangle(t, segments, size));
}
BENCHMARK(BM_FilterLinesByRectangle)
    ->Args({640, 480})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same segments moved to the larger image's centre: the same rasters are walked as on the
// small image, so any cost that grows with the image shows here.
void BM_FilterLinesByRectangleCentred(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::vector<cv::Vec4f> segments = bench::random_segments(
      500, cv::Point2f((size.width - 640) * 0.5f, (size.height - 480) * 0.5f));
  Transformation& t = locator();
  for (auto _ : state) benchmark::DoNotOptimize(P::filter_lines_by_rectangle(t, segments, size));
}
BENCHMARK(BM_FilterLinesByRectangleCentred)
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// ---- Detector core ----------------------------------------------------------------------

void BM_DetectSegmentsOwnGradient(benchmark::State& state) {
  const cv::Mat grey = bench::board_grey(kFullHd);
  size_t found = 0;
  for (auto _ : state) {
    found = detect_segments(grey, 1.0, 0.6, 0.0, cv::Mat(), cv::Mat(), true).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["segments"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectSegmentsOwnGradient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastLineDetector(benchmark::State& state) {
  const cv::Mat grey = bench::board_grey(kFullHd);
  const cv::Ptr<cv::ximgproc::FastLineDetector> fld = cv::ximgproc::createFastLineDetector();
  std::vector<cv::Vec4f> lines;
  for (auto _ : state) {
    lines.clear();
    fld->detect(grey, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["segments"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_FastLineDetector)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Learned detector ---------------------------------------------------------------------

// The three networks and their input tensor for the grey image the locator gives the
// detector for the 1920 x 1080 scene, as the detector builds them.
struct Networks : bench::Networks {
  cv::Mat grey = bench::detector_grey(locator(), bench::board_photo(kFullHd));
  torch::Tensor input, features;
  Networks() : bench::Networks(VISTREL_BENCH_MODEL_DIR) {
    cv::Mat scaled;
    grey.convertTo(scaled, CV_32F, 1.0 / 255.0, 0.0);
    input =
        torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}, torch::kFloat32).clone();
    torch::NoGradGuard no_grad;
    features = backbone.forward({input}).toTensor();
  }
};

Networks& networks() {
  static Networks n;
  return n;
}

void BM_Backbone(benchmark::State& state) {
  Networks& n = networks();
  torch::NoGradGuard no_grad;
  for (auto _ : state) benchmark::DoNotOptimize(n.backbone.forward({n.input}).toTensor());
}
BENCHMARK(BM_Backbone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistanceHead(benchmark::State& state) {
  Networks& n = networks();
  torch::NoGradGuard no_grad;
  for (auto _ : state) benchmark::DoNotOptimize(n.df_head.forward({n.features}).toTensor());
}
BENCHMARK(BM_DistanceHead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AngleHead(benchmark::State& state) {
  Networks& n = networks();
  torch::NoGradGuard no_grad;
  for (auto _ : state) benchmark::DoNotOptimize(n.angle_head.forward({n.features}).toTensor());
}
BENCHMARK(BM_AngleHead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinesFromFields(benchmark::State& state) {
  Networks& n = networks();
  torch::Tensor distance, line_level;
  {
    torch::NoGradGuard no_grad;
    distance =
        n.df_head.forward({n.features}).toTensor().squeeze(1).neg().exp().mul(5.0).contiguous();
    line_level = n.angle_head.forward({n.features}).toTensor().squeeze(1).mul(M_PI).contiguous();
  }
  const cv::Mat& grey = n.grey;
  const cv::Mat distance_field(grey.rows, grey.cols, CV_32F, distance.data_ptr<float>());
  const cv::Mat line_level_field(grey.rows, grey.cols, CV_32F, line_level.data_ptr<float>());
  size_t found = 0;
  for (auto _ : state) {
    found = lines_from_fields(grey, distance_field, line_level_field, "normal", 3.0f, true).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["segments"] = static_cast<double>(found);
}
BENCHMARK(BM_LinesFromFields)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Whole pipeline ---------------------------------------------------------------------

void BM_GetTransformationFromPhoto(benchmark::State& state) {
  const cv::Mat photo = bench::board_photo(
      cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  Transformation& t = locator();
  bool found = false;
  for (auto _ : state) {
    found = t.get_transformation_from_photo(photo).found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = found ? 1.0 : 0.0;
}
BENCHMARK(BM_GetTransformationFromPhoto)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({4032, 3024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      const int threads = std::atoi(argv[i] + 10);
      cv::setNumThreads(threads);
      at::set_num_threads(threads);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
  benchmark::AddCustomContext("torch_threads", std::to_string(at::get_num_threads()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
