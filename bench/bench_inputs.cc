#include "bench_inputs.h"

#include <cstdio>
#include <cstdlib>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rendered_scene.h"

namespace bench {

namespace {

// The photo named by VISTREL_BENCH_PHOTO, resized to `size`; empty when none is named.
cv::Mat named_photo(const cv::Size& size) {
  const char* path = std::getenv("VISTREL_BENCH_PHOTO");
  if (path == nullptr || *path == '\0') return cv::Mat();
  const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
  if (photo.empty()) {
    std::fprintf(stderr, "VISTREL_BENCH_PHOTO: cannot read %s\n", path);
    std::exit(2);
  }
  if (photo.size() == size) return photo;
  cv::Mat resized;
  cv::resize(photo, resized, size, 0.0, 0.0, cv::INTER_AREA);
  return resized;
}

}  // namespace

cv::Mat board_photo(const cv::Size& size) {
  // A photo of one's own takes the rendered one's place in every case, at each case's size,
  // so that the same figures can be taken on real photos.
  cv::Mat named = named_photo(size);
  if (!named.empty()) return named;
  return rendered_board_photo(size);
}

cv::Mat rendered_board_photo(const cv::Size& size) {
  testing_support::SceneOptions options;
  options.photo_size = size;
  // The board covers about the same share of every frame.
  options.board_size = cv::Size(size.width * 9 / 16, size.height * 3 / 8);
  options.rotation_deg = 4.0f;
  options.perspective_x = 0.12f;
  options.perspective_y = 0.05f;
  options.centre_offset = cv::Point2f(size.width * 0.03f, -size.height * 0.02f);
  options.seed = 7;
  return testing_support::render_board_scene(options).photo;
}

cv::Mat board_grey(const cv::Size& size) {
  cv::Mat grey;
  cv::cvtColor(board_photo(size), grey, cv::COLOR_RGB2GRAY);
  return grey;
}

std::vector<cv::Vec4f> random_segments(int count, const cv::Point2f& offset) {
  cv::RNG rng(12345);
  std::vector<cv::Vec4f> segments;
  segments.reserve(count);
  for (int i = 0; i < count; ++i) {
    const float x1 = rng.uniform(0.0f, 640.0f), y1 = rng.uniform(0.0f, 480.0f);
    const float x2 = rng.uniform(0.0f, 640.0f), y2 = rng.uniform(0.0f, 480.0f);
    segments.emplace_back(x1 + offset.x, y1 + offset.y, x2 + offset.x, y2 + offset.y);
  }
  return segments;
}

}  // namespace bench
