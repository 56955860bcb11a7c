// vistrel-outline-evidence --models DIR [--validate ...] [--max-side N] [--refine on|off] PHOTO...
//
// Locates the board in each photo with vistrel-locate's settings and prints the evidence
// for the outline it gives (vistrel::outline_evidence on the float corners, which is what
// vistrel-locate's confidence measures), one JSON object per photo and line:
// {"file", "corners": [BL, TL, TR, BR] ([] when no outline), "confidence", and every
// per-side measure of vistrel::OutlineEvidence (left, top, right, bottom)}, or
// {"file", "error"}. Photos are read as vistrel-locate reads them. One photo at a time, with
// one LibTorch and one OpenCV thread: run several processes for speed. For fitting and
// checking the confidence (training/fit_confidence.py). Exit status: 0, 1 when a photo
// failed, 2 for a usage error or networks that cannot be loaded.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "error_message.h"
#include "locator_flags.h"
#include "photo_reader.h"
#include "thread_budget.h"
#include "vistrel/outline_confidence.h"
#include "vistrel/transformation.h"

namespace {

nlohmann::ordered_json measure(Transformation& locator, const std::string& file) {
  nlohmann::ordered_json out;
  out["file"] = file;
  const cv::Mat photo = vistrel_locate::read_photo(file);
  const Transformation::Location location = locator.locate(photo);
  out["corners"] = nlohmann::json::array();
  if (!location.result.found) return out;
  for (const cv::Point2f& c : location.corners) out["corners"].push_back({c.x, c.y});
  const vistrel::OutlineEvidence e = vistrel::outline_evidence(photo, location.corners);
  out["confidence"] = e.confidence;
  out["side_support"] = e.side_support;
  out["overshoot"] = e.overshoot;
  out["same_edge_overshoot"] = e.same_edge_overshoot;
  out["side_score"] = e.side_score;
  out["alignment"] = e.alignment;
  out["sign_agreement"] = e.sign_agreement;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  CLI::App app{"Locates boards and prints the evidence for each outline."};
  std::string models;
  std::vector<std::string> photos;
  LocatorOptions options = vistrel_locate::default_tool_options();
  app.add_option("--models", models, "model directory (backbone.pt, df_head.pt, angle_head.pt)")
      ->required();
  vistrel_locate::add_locator_flags(app, options);
  app.add_option("photos", photos, "photos")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "vistrel-outline-evidence: " << e.what() << "\n";
    return 2;
  }
  vistrel_locate::apply_thread_limit(vistrel_locate::ThreadBudget{});
  std::optional<Transformation> locator;
  try {
    locator.emplace(models, options);
  } catch (const std::exception& e) {
    std::cerr << "vistrel-outline-evidence: " << vistrel_locate::exception_message(e) << "\n";
    return 2;
  }
  int status = 0;
  for (const std::string& file : photos) {
    nlohmann::ordered_json out;
    try {
      out = measure(*locator, file);
    } catch (const std::exception& e) {
      out = {{"file", file}, {"error", vistrel_locate::exception_message(e)}};
      status = 1;
    }
    std::cout << out.dump() << std::endl;
  }
  return status;
}
