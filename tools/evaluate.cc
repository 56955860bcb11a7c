// vistrel-evaluate --models DIR [--models2 DIR2] MANIFEST.json
//
// Runs the board locator over the photos of a manifest ([{"file", "corners": [TL, TR, BR,
// BL]}, ...], photo paths relative to the manifest's folder) with each model directory and
// prints, per photo and in total: whether a board was found, the IoU of the returned
// outline with the true quadrilateral, the largest corner error as a fraction of the true
// diagonal, and the seconds the call took. A photo counts as located when IoU >= 0.90; for
// each one that is not, the stage of the search that lost it (miss_cause.h), judged from the
// library's own stage products, and the count of each cause for the set.
// Exit status: 0 when every photo was evaluated, 1 when a photo or the manifest could not be,
// 2 for a usage error.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_locator/board_location_pipeline.h"
#include "board_locator/board_location_stages.h"
#include "board_locator/stage_observer.h"
#include "board_locator/working_resolution.h"
#include "error_message.h"
#include "locator_flags.h"
#include "miss_cause.h"
#include "quad_metrics.h"
#include "vistrel/transformation.h"

namespace {

constexpr double kLocatedIoU = 0.90;

using vistrel_tools::classify_miss;
using vistrel_tools::largest_corner_error;
using vistrel_tools::MissCause;
using vistrel_tools::Quad;
using vistrel_tools::quad_iou;
using vistrel_tools::SearchProducts;

struct Sample {
  std::string file;
  Quad corners;
};

struct Outcome {
  bool found = false;
  double iou = 0.0;
  double corner_error = std::numeric_limits<double>::infinity();
  double seconds = 0.0;
  std::string error;
  // Set for a photo that was searched but not located.
  std::optional<MissCause> cause;
  bool located() const { return iou >= kLocatedIoU; }
};

// Keeps what the library's own stages made during one call, in the searched photo's pixels.
class SearchRecorder : public vistrel::StageObserver {
 public:
  void detected(const vistrel::Lines& segments) override { products.detected = segments; }
  void grouped(const vistrel::LineGroups& groups) override {
    products.central = groups.central;
    products.straddling = groups.straddling;
    products.above = groups.above;
    products.below = groups.below;
    products.right = groups.right;
    products.left = groups.left;
  }
  void paired(const vistrel::RankedCandidates& horizontal,
              const vistrel::RankedCandidates& vertical) override {
    products.horizontal_pairs = horizontal.ranked_lines();
    products.vertical_pairs = vertical.ranked_lines();
  }
  void chose(const vistrel::BoardChoice& choice) override { products.chosen = choice.sides; }
  SearchProducts products;
};

// One coordinate of a true corner: a number that stays finite in single precision.
float coordinate(const nlohmann::json& value, const std::string& where) {
  const double d = value.is_number() ? value.get<double>() : std::nan("");
  const float f = static_cast<float>(d);
  if (!std::isfinite(d) || !std::isfinite(f)) {
    throw std::runtime_error(where + ": a corner coordinate is not a finite number");
  }
  return f;
}

std::vector<Sample> read_manifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open manifest " + path);
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("manifest " + path + ": " + e.what());
  }
  if (!manifest.is_array() || manifest.empty()) {
    throw std::runtime_error("manifest " + path +
                             ": expected a list of photos [{\"file\", \"corners\"}, ...]");
  }
  std::vector<Sample> samples;
  for (std::size_t k = 0; k < manifest.size(); ++k) {
    const nlohmann::json& entry = manifest[k];
    const std::string where = "manifest " + path + ", photo " + std::to_string(k);
    if (!entry.is_object() || !entry.contains("file") || !entry["file"].is_string()) {
      throw std::runtime_error(where +
                               ": expected {\"file\": name, \"corners\": [TL, TR, BR, BL]}");
    }
    Sample s;
    s.file = entry["file"].get<std::string>();
    const nlohmann::json corners = entry.value("corners", nlohmann::json());
    if (!corners.is_array() || corners.size() != 4) {
      throw std::runtime_error(where + ": expected 4 corners");
    }
    for (int i = 0; i < 4; ++i) {
      if (!corners[i].is_array() || corners[i].size() != 2) {
        throw std::runtime_error(where + ": a corner is not [x, y]");
      }
      s.corners[i] =
          cv::Point2f(coordinate(corners[i][0], where), coordinate(corners[i][1], where));
    }
    samples.push_back(s);
  }
  return samples;
}

// The photo `upscale` times larger (bicubic), and its true corners moved with it (pixel
// centres at integer coordinates).
void upscale_photo(cv::Mat& photo, Quad& truth, int upscale) {
  if (upscale == 1) return;
  cv::resize(photo, photo, cv::Size(), upscale, upscale, cv::INTER_CUBIC);
  for (cv::Point2f& p : truth)
    p = (p + cv::Point2f(0.5f, 0.5f)) * upscale - cv::Point2f(0.5f, 0.5f);
}

Outcome evaluate_photo(Transformation& locator, const std::filesystem::path& path, Quad truth,
                       int upscale) {
  Outcome o;
  cv::Mat photo = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (photo.empty()) {
    o.error = "unreadable photo";
    return o;
  }
  try {
    upscale_photo(photo, truth, upscale);
    const auto start = std::chrono::steady_clock::now();
    // The same call as Transformation::locate, watched.
    SearchRecorder recorder;
    const Transformation::Location location =
        vistrel::locate_with_options(locator, photo, &recorder);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.found = location.result.found;
    if (o.found) {
      // The corners run BL, TL, TR, BR; measured before they are truncated into the outline.
      const auto& c = location.corners;
      const Quad quad = {c[1], c[2], c[3], c[0]};
      o.iou = quad_iou(quad, truth, photo.size());
      o.corner_error = largest_corner_error(quad, truth);
    }
    if (!o.located()) {
      // The stages saw the photo at the working size: the truth is moved there too.
      const std::vector<cv::Point2f> scaled =
          vistrel::rescale_points(std::vector<cv::Point2f>(truth.begin(), truth.end()),
                                  photo.size(), location.working_size);
      o.cause = classify_miss({scaled[0], scaled[1], scaled[2], scaled[3]}, recorder.products);
    }
  } catch (const std::exception& e) {
    o.error = vistrel_locate::user_message(e.what());
  }
  return o;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Returns the number of photos that could not be evaluated.
int evaluate(const std::string& model_dir, const LocatorOptions& options, int upscale,
             const std::vector<Sample>& samples, const std::filesystem::path& photo_dir) {
  std::printf("models: %s (validate %s, max side %d, max working pixels %lld, refine %s)\n",
              model_dir.c_str(),
              options.validation == LocatorOptions::Validation::image ? "image" : "fields",
              options.max_side, static_cast<long long>(options.max_working_pixels),
              options.refine_corners ? "on" : "off");
  Transformation locator(model_dir, options);
  std::printf("%-48s %5s %6s %8s %8s %7s\n", "photo", "found", "IoU", "corner", "seconds",
              "located");
  int located = 0;
  int errors = 0;
  double iou_sum = 0.0;
  std::vector<double> seconds;
  std::vector<double> located_errors;
  std::map<std::string, int> causes;
  for (const Sample& s : samples) {
    const Outcome o = evaluate_photo(locator, photo_dir / s.file, s.corners, upscale);
    if (o.error.empty()) {
      seconds.push_back(o.seconds);
      if (std::isfinite(o.corner_error)) {
        std::printf("%-48s %5s %6.3f %8.3f %8.3f %7s", s.file.c_str(), o.found ? "yes" : "no",
                    o.iou, o.corner_error, o.seconds, o.located() ? "yes" : "no");
      } else {
        std::printf("%-48s %5s %6.3f %8s %8.3f %7s", s.file.c_str(), o.found ? "yes" : "no", o.iou,
                    "-", o.seconds, "no");
      }
      if (o.cause) {
        std::printf("  missed: %s", vistrel_tools::miss_cause_text(*o.cause).c_str());
        ++causes[vistrel_tools::miss_cause_text(*o.cause)];
      }
      std::printf("\n");
    } else {
      std::printf("%-48s error: %s\n", s.file.c_str(), o.error.c_str());
      ++errors;
    }
    located += o.located() ? 1 : 0;
    if (o.located()) located_errors.push_back(o.corner_error);
    iou_sum += o.iou;
  }
  const double n = static_cast<double>(samples.size());
  double error_sum = 0.0;
  for (const double e : located_errors) error_sum += e;
  std::printf(
      "total: located %d / %zu (%.1f %%, IoU >= %.2f), mean IoU %.4f, mean corner error of the "
      "located %.4f, median %.3f s, %d errors\n",
      located, samples.size(), n > 0 ? 100.0 * located / n : 0.0, kLocatedIoU,
      n > 0 ? iou_sum / n : 0.0,
      located_errors.empty() ? 0.0 : error_sum / static_cast<double>(located_errors.size()),
      median(seconds), errors);
  if (!causes.empty()) {
    std::printf("misses by cause:");
    for (const auto& [cause, count] : causes) std::printf(" %s %d;", cause.c_str(), count);
    std::printf("\n\n");
  }
  return errors;
}

}  // namespace

int main(int argc, char** argv) {
  // An unreadable photo is reported in its row; OpenCV's own warning would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  CLI::App app{"Measures how well the board locator finds the boards of a manifest."};
  std::string models, models2, manifest;
  LocatorOptions options = vistrel_locate::default_tool_options();
  int upscale = 1;
  app.add_option("--models", models, "model directory (backbone.pt, df_head.pt, angle_head.pt)")
      ->required();
  app.add_option("--models2", models2, "a second model directory to compare with");
  vistrel_locate::add_locator_flags(app, options);
  app.add_option("--upscale", upscale,
                 "Enlarge every photo (and its true corners) this many times first, bicubic")
      ->check(CLI::Range(1, 8));
  app.add_option("manifest", manifest,
                 "manifest JSON: [{\"file\", \"corners\": [TL, TR, BR, BL]}, ...]")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "vistrel-evaluate: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  }
  int errors = 0;
  try {
    const std::vector<Sample> samples = read_manifest(manifest);
    const std::filesystem::path photo_dir = std::filesystem::path(manifest).parent_path();
    errors += evaluate(models, options, upscale, samples, photo_dir);
    if (!models2.empty()) errors += evaluate(models2, options, upscale, samples, photo_dir);
  } catch (const std::exception& e) {
    std::cerr << "vistrel-evaluate: " << vistrel_locate::user_message(e.what()) << "\n";
    return 1;
  }
  return errors == 0 ? 0 : 1;
}
