// Stage profile and memory driver of the board locator.
//
//   vistrel-stage-profile --size=1920x1080 --mode=render --out=scene.png
//   vistrel-stage-profile --size=1920x1080 --mode=call          one get_transformation_from_photo
//   vistrel-stage-profile --size=1920x1080 --mode=tool-call     one locate as vistrel-locate's
//   vistrel-stage-profile --size=1920x1080 --mode=profile [--repeat=5] [--threads=N]
//   vistrel-stage-profile --mode=compare [--sizes=4032x3024,1920x1080] [--repeat=9] [--threads=N]
//
// "render" writes the rendered scene of that size to a file and does nothing else: rendering
// a 12-megapixel scene takes more memory than locating its board, so an outside measure of
// one call's peak memory reads the scene from a file (VISTREL_BENCH_PHOTO) instead. "call"
// runs the public call once on the scene or the named photo, and prints "found 0" or
// "found 1"; "tool-call" does the same with the locator of vistrel-locate without
// --output-dir (tool_locator_options). "profile" runs the locator's own stages with an observer
// that reads the clock as each stage hands on its product, and prints the median time of each over
// the repeats as "stage <name> <milliseconds> <share>" lines, then "found 0" or "found 1" for the
// public call and whether the watched calls returned what it returns.
// "compare" times the command-line tool's work on the scene at each of the sizes, with the
// tool's locator settings (vistrel-locate's defaults), the sizes taken in turn within each
// repeat so that a change in the machine's load falls on all of them alike: the call the tool
// reports as "seconds" (unwatched), the same call watched stage by stage, the parts of its
// last stage, and the tool's work around the call (reading the photo from a JPEG file, the
// confidence, the whole job of one photo). It prints the median of each per size and its
// ratio to the last size, and whether every watched call returned the unwatched result.
#include <ATen/Parallel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_inputs.h"
#include "board_locator/board_location_pipeline.h"
#include "board_locator/outline_drawing.h"
#include "board_locator/stage_observer.h"
#include "locator_flags.h"
#include "photo_job.h"
#include "photo_reader.h"
#include "vistrel/transformation.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kStages[] = {"enhancement", "detection", "candidate_search", "warp_and_drawing"};

// Reads the clock whenever a stage hands on its product: each stage's time is the time
// since the product before. Everything from the grouping to the choice of the quadrilateral
// counts as the candidate search.
class LapClock : public vistrel::StageObserver {
 public:
  explicit LapClock(std::map<std::string, std::vector<double>>& times) : times_(times) {}
  void start() { last_ = Clock::now(); }

 protected:
  void lap(const char* stage) {
    const Clock::time_point now = Clock::now();
    times_[stage].push_back(std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }

 private:
  std::map<std::string, std::vector<double>>& times_;
  Clock::time_point last_;
};

class StageClock final : public LapClock {
 public:
  using LapClock::LapClock;
  void enhanced(const cv::Mat&) override { lap("enhancement"); }
  void detected(const std::vector<cv::Vec4f>&) override { lap("detection"); }
  void chose(const vistrel::BoardChoice&) override { lap("candidate_search"); }
  void located(const Transformation::StructOutput&) override { lap("warp_and_drawing"); }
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

// The stages of one location with the locator's options, each timed from the product
// before: the shrink (with the working-memory check), the search's own stages, the corners
// scaled back and refined, and the result made on the photo.
const char* const kToolStages[] = {"shrink",           "enhancement", "detection",
                                   "candidate_search", "refinement",  "result"};

class ToolStageClock final : public LapClock {
 public:
  using LapClock::LapClock;
  void shrunk(const cv::Mat&) override { lap("shrink"); }
  void enhanced(const cv::Mat&) override { lap("enhancement"); }
  void detected(const std::vector<cv::Vec4f>&) override { lap("detection"); }
  void chose(const vistrel::BoardChoice&) override { lap("candidate_search"); }
  void placed(const std::vector<cv::Point2f>&) override { lap("refinement"); }
  void located(const Transformation::StructOutput&) override { lap("result"); }
};

// Milliseconds `work` takes, appended to `times`.
template <typename Work>
void timed(std::vector<double>& times, Work&& work) {
  const Clock::time_point start = Clock::now();
  work();
  times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

bool parse_size(const std::string& text, cv::Size& size) {
  return std::sscanf(text.c_str(), "%dx%d", &size.width, &size.height) == 2 && size.width > 0 &&
         size.height > 0;
}

// The locator settings of vistrel-locate run without --output-dir.
LocatorOptions tool_locator_options() {
  LocatorOptions options = vistrel_locate::default_tool_options();
  // The tool makes the result's two images only to write them into --output-dir.
  options.result_images = false;
  return options;
}

// The tool's work on the scene at each size, the sizes in turn within every repeat; the
// figures are medians, the ratios against the last size.
int compare_sizes(const std::vector<cv::Size>& sizes, int repeat, const std::string& model_dir) {
  // The result's two images are not made; what they would cost is timed beside the call
  // ("result: warp", "result: copy and outline").
  const LocatorOptions options = tool_locator_options();
  Transformation locator(model_dir, options);
  const vistrel_locate::PhotoSettings settings;  // no output folder, no confidence threshold

  struct Case {
    cv::Size size;
    cv::Mat photo;
    std::filesystem::path file;  // the photo as a JPEG, as the tool is usually given it
    std::map<std::string, std::vector<double>> times;
    Transformation::Location unwatched;
    bool same = true;
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("vistrel-stage-profile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::vector<Case> cases;
  for (const cv::Size& size : sizes) {
    Case c;
    c.size = size;
    c.photo = bench::board_photo(size);
    c.file = folder / (std::to_string(size.width) + "x" + std::to_string(size.height) + ".jpg");
    if (!cv::imwrite(c.file.string(), c.photo, {cv::IMWRITE_JPEG_QUALITY, 92})) {
      std::fprintf(stderr, "cannot write %s\n", c.file.c_str());
      return 2;
    }
    cases.push_back(std::move(c));
  }

  // Round 0 warms up (the networks' first forward optimises their graphs) and is not kept.
  for (int round = 0; round <= repeat; ++round) {
    for (Case& c : cases) {
      std::map<std::string, std::vector<double>> times;
      timed(times["call"], [&] { c.unwatched = locator.locate(c.photo); });
      ToolStageClock clock(times);
      clock.start();
      const Transformation::Location watched =
          vistrel::locate_with_options(locator, c.photo, &clock);
      c.same = c.same && same_result(watched.result, c.unwatched.result) &&
               watched.corners == c.unwatched.corners;
      const Transformation::StructOutput& result = c.unwatched.result;
      if (result.found) {
        timed(times["result: warp"], [&] {
          cv::Mat warped;
          cv::warpPerspective(c.photo, warped, result.transformation_matrix, c.photo.size(),
                              cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        });
        timed(times["result: copy and outline"], [&] {
          cv::Mat drawn;
          c.photo.copyTo(drawn);
          vistrel::draw_outline(drawn, result.contour);
        });
        timed(times["confidence"], [&] {
          vistrel_locate::judge_outline(c.photo, c.unwatched.corners, settings.min_confidence);
        });
      }
      timed(times["read JPEG"], [&] { vistrel_locate::read_photo(c.file.string()); });
      timed(times["whole job"], [&] {
        vistrel_locate::process_photo(vistrel_locate::PhotoEntry{c.file.string(), ""}, settings,
                                      locator, nullptr);
      });
      if (round == 0) continue;
      for (auto& [name, values] : times) {
        c.times[name].insert(c.times[name].end(), values.begin(), values.end());
      }
    }
  }
  std::filesystem::remove_all(folder);

  std::printf(
      "tool settings: --validate %s --max-side %d --max-working-pixels %lld --refine %s, no "
      "--output-dir; %d repeats, median ms\n",
      options.validation == LocatorOptions::Validation::image ? "image" : "fields",
      options.max_side, static_cast<long long>(options.max_working_pixels),
      options.refine_corners ? "on" : "off", repeat);
  std::printf("%-28s", "");
  for (const Case& c : cases)
    std::printf(" %11s",
                (std::to_string(c.size.width) + "x" + std::to_string(c.size.height)).c_str());
  std::printf("   ratio\n%-28s", "working size");
  for (const Case& c : cases) {
    const cv::Size w = c.unwatched.working_size;
    std::printf(" %11s", (std::to_string(w.width) + "x" + std::to_string(w.height)).c_str());
  }
  std::printf("\n");
  std::vector<std::string> rows{"call"};
  for (const char* stage : kToolStages) rows.push_back(std::string("  ") + stage);
  for (const char* extra :
       {"  result: warp", "  result: copy and outline", "confidence", "read JPEG", "whole job"}) {
    rows.push_back(extra);
  }
  // The median of a figure at one size; -1 when it was never taken (no board found).
  const auto figure = [](const Case& c, const std::string& key) {
    const auto it = c.times.find(key);
    return it == c.times.end() ? -1.0 : median(it->second);
  };
  for (const std::string& row : rows) {
    const std::string key = row.substr(row.find_first_not_of(' '));
    std::printf("%-28s", row.c_str());
    for (const Case& c : cases) std::printf(" %11.2f", figure(c, key));
    const double first = figure(cases.front(), key), base = figure(cases.back(), key);
    if (first >= 0.0 && base > 0.0) std::printf("   %5.2f", first / base);
    std::printf("\n");
  }
  bool same = true;
  for (const Case& c : cases) {
    std::printf("found %dx%d %d\n", c.size.width, c.size.height, c.unwatched.result.found ? 1 : 0);
    same = same && c.same;
  }
  std::printf("watched calls return what the call returns: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  cv::Size size(1920, 1080);
  std::string mode = "profile";
  int repeat = 5;
  std::string model_dir = VISTREL_BENCH_MODEL_DIR;
  std::string out_path;
  std::vector<cv::Size> sizes{{4032, 3024}, {1920, 1080}};
  bool repeat_given = false;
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
    } else if (a.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      std::string list = a.substr(8);
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        cv::Size one;
        if (!parse_size(list.substr(start, comma - start), one)) {
          std::fprintf(stderr, "bad size list %s\n", list.c_str());
          return 2;
        }
        sizes.push_back(one);
        start = comma + 1;
      }
    } else if (a.rfind("--repeat=", 0) == 0) {
      repeat = std::max(1, std::atoi(a.c_str() + 9));
      repeat_given = true;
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

  if (mode == "compare") return compare_sizes(sizes, repeat_given ? repeat : 9, model_dir);

  const cv::Mat photo = bench::board_photo(size);
  if (mode == "tool-call") {
    Transformation locator(model_dir, tool_locator_options());
    std::printf("found %d\n", locator.locate(photo).result.found ? 1 : 0);
    return 0;
  }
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
