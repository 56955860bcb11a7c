// Benchmarks of the board locator's hot paths, each beside the reference operation it is
// compared with. Inputs are generated once per case, outside the timed loop.
//
// Extra flag: --threads=N sets OpenCV's (and LibTorch's) thread count before any case runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench_inputs.h"
#include "enhancement/reference_forms.h"
#include "lsd/detect_segments.h"
#include "transformation_test_peer.h"
#include "vistrel/enhancement.h"
#include "vistrel/transformation.h"

namespace {

using P = TransformationTestPeer;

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

// ---- Candidate search -------------------------------------------------------------------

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      cv::setNumThreads(std::atoi(argv[i] + 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
