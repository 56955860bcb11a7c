// vistrel-render-sample OUT.png [SEED]: renders a photo of a board with known corners and
// prints a one-photo manifest for it ([{"file", "corners": [TL, TR, BR, BL]}]) on stdout.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "rendered_scene.h"

namespace {

// The seed as a whole decimal number of 32 bits, nothing before or after it.
bool parse_seed(const char* text, std::uint32_t& seed) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, seed);
  return error == std::errc() && stop == end && stop != text;
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  testing_support::SceneOptions options;
  if (argc < 2 || argc > 3 || (argc == 3 && !parse_seed(argv[2], options.seed))) {
    std::cerr << "usage: " << argv[0] << " OUT.png [SEED]   (SEED: 0 to 4294967295)\n";
    return 2;
  }
  options.photo_size = cv::Size(1280, 720);
  options.board_size = cv::Size(700, 300);
  options.rotation_deg = 3.0f;
  options.perspective_x = 0.08f;
  options.perspective_y = 0.03f;
  options.centre_offset = cv::Point2f(20.0f, -15.0f);
  const testing_support::RenderedScene scene = testing_support::render_board_scene(options);
  bool written = false;
  std::string reason;
  try {
    written = cv::imwrite(argv[1], scene.photo);
  } catch (const cv::Exception&) {
    // OpenCV throws when the name has no image extension it can write.
    reason = ": no image format for this file name (use .png, .jpg, ...)";
  }
  if (!written) {
    std::cerr << argv[0] << ": cannot write " << argv[1] << reason << "\n";
    return 1;
  }
  // The name goes through the JSON writer so that quotes and backslashes in it are escaped
  // (and bytes that are not UTF-8 replaced, as vistrel-locate does).
  const std::string file = nlohmann::json(std::filesystem::path(argv[1]).filename().string())
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::cout << "[{\"file\": " << file << ", \"corners\": [";
  for (int i = 0; i < 4; ++i) {
    std::cout << (i ? ", " : "") << "[" << scene.corners[i].x << ", " << scene.corners[i].y << "]";
  }
  std::cout << "]}]\n";
  return 0;
}
