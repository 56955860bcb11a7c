// vistrel-render-sample OUT.png [SEED]: renders a photo of a board with known corners and
// prints a one-photo manifest for it ([{"file", "corners": [TL, TR, BR, BL]}]) on stdout.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "rendered_scene.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: " << argv[0] << " OUT.png [SEED]\n";
    return 2;
  }
  testing_support::SceneOptions options;
  options.photo_size = cv::Size(1280, 720);
  options.board_size = cv::Size(700, 300);
  options.rotation_deg = 3.0f;
  options.perspective_x = 0.08f;
  options.perspective_y = 0.03f;
  options.centre_offset = cv::Point2f(20.0f, -15.0f);
  if (argc == 3) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const testing_support::RenderedScene scene = testing_support::render_board_scene(options);
  if (!cv::imwrite(argv[1], scene.photo)) {
    std::cerr << argv[0] << ": cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << "[{\"file\": \"" << std::filesystem::path(argv[1]).filename().string()
            << "\", \"corners\": [";
  for (int i = 0; i < 4; ++i) {
    std::cout << (i ? ", " : "") << "[" << scene.corners[i].x << ", " << scene.corners[i].y << "]";
  }
  std::cout << "]}]\n";
  return 0;
}
