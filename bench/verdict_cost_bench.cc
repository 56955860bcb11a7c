// What the confidence and the board cut-out add to a call: a 1920 x 1080 rendered board
// photo located once, then the call, the confidence and the cut-out each timed alone.
//   build-bench/verdict_cost_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_inputs.h"
#include "vistrel/board_cutout.h"
#include "vistrel/outline_confidence.h"
#include "vistrel/transformation.h"

namespace {

const cv::Size kSize(1920, 1080);

struct Located {
  cv::Mat photo;
  // Empty stands for no board found; the two benchmarks that need corners check for that before
  // their loops.
  std::vector<cv::Point2f> corners;
};

// The static is filled on the first call and then shared, so the benchmarks work on one photo and
// one set of corners. Callers fetch it before their timed loop, which keeps rendering and locating
// out of the figures.
const Located& located() {
  static const Located scene = [] {
    Located l;
    l.photo = bench::board_photo(kSize);
    Transformation locator(VISTREL_BENCH_MODEL_DIR);
    l.corners = vistrel::contour_corners(locator.get_transformation_from_photo(l.photo).contour);
    return l;
  }();
  return scene;
}

void BM_call(benchmark::State& state) {
  // Built ahead of the loop, so constructing the locator is not timed.
  Transformation locator(VISTREL_BENCH_MODEL_DIR);
  const cv::Mat& photo = located().photo;
  for (auto _ : state) benchmark::DoNotOptimize(locator.get_transformation_from_photo(photo));
}

void BM_outline_confidence(benchmark::State& state) {
  const Located& l = located();
  // No return is needed: after SkipWithError the loop below runs zero iterations, so empty corners
  // never reach the timed call.
  if (l.corners.empty()) state.SkipWithError("no board found in the photo");
  for (auto _ : state) benchmark::DoNotOptimize(vistrel::outline_confidence(l.photo, l.corners));
}

void BM_cut_out_board(benchmark::State& state) {
  const Located& l = located();
  if (l.corners.empty()) state.SkipWithError("no board found in the photo");
  for (auto _ : state) benchmark::DoNotOptimize(vistrel::cut_out_board(l.photo, l.corners));
}

// Asks for at least two seconds of measured time, giving the whole call more iterations to average
// over.
BENCHMARK(BM_call)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_outline_confidence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cut_out_board)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
