// Times the three default networks (as LineDetector runs them) and the photo enhancement
// on the same 1920 x 1080 scene in one run. Pass --networks=DIR to time another set.
#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <torch/script.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_networks.h"
#include "vistrel/enhancement.h"

namespace {

std::string networks_dir = DEFAULT_NETWORKS_DIR;

// A bright board with digits-like blocks over a cluttered, unevenly lit background.
cv::Mat scene() {
  cv::Mat photo(1080, 1920, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      photo.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x / 24, 70 + y / 20, 90);
  for (int i = 0; i < 40; ++i)
    cv::line(photo, {rng.uniform(0, 1920), rng.uniform(0, 1080)},
             {rng.uniform(0, 1920), rng.uniform(0, 1080)},
             cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
             rng.uniform(1, 6));
  std::vector<cv::Point> board = {{420, 260}, {1520, 300}, {1490, 820}, {450, 790}};
  cv::fillConvexPoly(photo, board, cv::Scalar(30, 30, 30), cv::LINE_AA);
  for (int i = 0; i < 6; ++i)
    cv::rectangle(photo, {560 + 150 * i, 420}, {640 + 150 * i, 620}, cv::Scalar(0, 40, 255), -1);
  cv::Mat noise(photo.size(), CV_8UC3);
  cv::randn(noise, 0, 6);
  return photo + noise;
}

void BM_enhance_image(benchmark::State& state) {
  const cv::Mat photo = scene();
  for (auto _ : state) benchmark::DoNotOptimize(enhance_image(photo, {25.0f}));
}

void BM_default_networks(benchmark::State& state) {
  bench::Networks networks(networks_dir);
  torch::jit::Module& backbone = networks.backbone;
  torch::jit::Module& df_head = networks.df_head;
  torch::jit::Module& angle_head = networks.angle_head;
  cv::Mat grey, scaled;
  cv::cvtColor(enhance_image(scene(), {25.0f}), grey, cv::COLOR_RGB2GRAY);
  grey.convertTo(scaled, CV_32F, 1.0 / 255.0);
  torch::NoGradGuard no_grad;
  // TorchScript's executor profiles the first runs of a graph and optimises it after them;
  // a detector pays that once, so the timed runs start after it.
  for (int i = 0; i < 3; ++i) {
    auto x = torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}).clone();
    auto features = backbone.forward({x});
    df_head.forward({features});
    angle_head.forward({features});
  }
  for (auto _ : state) {
    auto x = torch::from_blob(scaled.data, {1, 1, scaled.rows, scaled.cols}).clone();
    auto features = backbone.forward({x});
    benchmark::DoNotOptimize(df_head.forward({features}).toTensor());
    benchmark::DoNotOptimize(angle_head.forward({features}).toTensor());
  }
}

BENCHMARK(BM_enhance_image)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_default_networks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--networks=", 0) == 0)
      networks_dir = a.substr(11);
    else
      rest.push_back(argv[i]);
  }
  // As the detector does: no more LibTorch threads than the CPUs this process may run on,
  // unless OMP_NUM_THREADS says otherwise.
  cpu_set_t allowed;
  if (std::getenv("OMP_NUM_THREADS") == nullptr &&
      sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    at::set_num_threads(std::max(1, CPU_COUNT(&allowed)));
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
