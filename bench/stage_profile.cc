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
// "found 1". "profile" runs the locator's own stages with an observer that reads the clock
// as each stage hands on its product, and prints the median time of each over the repeats
// as "stage <name> <milliseconds> <share>" lines, then "found 0" or "found 1" for the
// public call and whether the watched calls returned what it returns.
#include <ATen/Parallel.h>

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

#include "bench_inputs.h"
#include "board_locator/board_location_pipeline.h"
#include "board_locator/stage_observer.h"
#include "vistrel/transformation.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kStages[] = {"enhancement", "detection", "candidate_search", "warp_and_drawing"};

// Reads the clock whenever a stage hands on its product: each stage's time is the time
// since the product before. Everything from the grouping to the choice of the quadrilateral
// counts as the candidate search.
class StageClock final : public vistrel::StageObserver {
 public:
  explicit StageClock(std::map<std::string, std::vector<double>>& times) : times_(times) {}
  void start() { last_ = Clock::now(); }

  void enhanced(const cv::Mat&) override { lap("enhancement"); }
  void detected(const std::vector<cv::Vec4f>&) override { lap("detection"); }
  void chose(const vistrel::BoardChoice&) override { lap("candidate_search"); }
  void located(const Transformation::StructOutput&) override { lap("warp_and_drawing"); }

 private:
  void lap(const char* stage) {
    const Clock::time_point now = Clock::now();
    times_[stage].push_back(std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  std::map<std::string, std::vector<double>>& times_;
  Clock::time_point last_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

bool same_result(const Transformation::StructOutput& a, const Transformation::StructOutput& b) {
  return a.found == b.found && a.contour == b.contour &&
         a.transformation_matrix.size() == b.transformation_matrix.size() &&
         (a.transformation_matrix.empty() ||
          cv::norm(a.transformation_matrix, b.transformation_matrix, cv::NORM_INF) == 0.0);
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

  std::map<std::string, std::vector<double>> times;
  StageClock clock(times);
  std::vector<Transformation::StructOutput> watched;
  // One untimed pass first: the first forward of a TorchScript module optimises its graph.
  clock.start();
  watched.push_back(vistrel::locate_board(t, photo, &clock));
  times.clear();
  for (int r = 0; r < repeat; ++r) {
    clock.start();
    watched.push_back(vistrel::locate_board(t, photo, &clock));
  }

  double total = 0.0;
  for (const char* stage : kStages) total += median(times[stage]);
  for (const char* stage : kStages) {
    const double m = median(times[stage]);
    std::printf("stage %-18s %9.2f ms %6.1f %%\n", stage, m, 100.0 * m / total);
  }
  std::printf("stage %-18s %9.2f ms\n", "total", total);

  const Transformation::StructOutput out = t.get_transformation_from_photo(photo);
  std::printf("found %d\n", out.found ? 1 : 0);
  bool same = true;
  for (const Transformation::StructOutput& w : watched) same = same && same_result(w, out);
  std::printf("watched calls return what the call returns: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
