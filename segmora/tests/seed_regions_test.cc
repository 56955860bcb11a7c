// Regions grown on parallel strips against the plain seed loop, region by region: every region
// of two pixels or more is compared, so a wrong owner anywhere shows at once, and the strip
// counts go down to one row per strip, where nearly every region crosses a border.
#include "lsd/seed_regions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lsd/angle_undefined.h"
#include "lsd/isolated_pixels.h"
#include "lsd/level_line_field.h"
#include "lsd/seed_order.h"
#include "lsd_test_support.h"
#include "rendered_scene.h"

namespace {

constexpr double kPrec = 22.5 * 3.141592653589793 / 180.0;

struct Region {
  std::vector<int> pixels;  // x + y * cols, in order of growth
  double angle;
  bool operator==(const Region& o) const {
    return pixels == o.pixels && std::memcmp(&angle, &o.angle, sizeof angle) == 0;
  }
};

struct Field {
  ImageDouble* modgrad = nullptr;
  ImageDouble* angles = nullptr;
  std::vector<PixelPoint> seeds;
  std::vector<unsigned char> alone, seed_alone;
  double max_magnitude = 0.0;
  ~Field() {
    free_image_double(modgrad);
    free_image_double(angles);
  }
};

void prepare(const cv::Mat& grey, bool shortcut, Field& f) {
  ImageDouble* in = new_image_double(grey.cols, grey.rows);
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) in->data[x + y * grey.cols] = grey.at<double>(y, x);
  }
  image_gradient_field(in, 5.226251859505506, &f.angles, &f.modgrad);
  free_image_double(in);
  const size_t pixels = static_cast<size_t>(grey.cols) * grey.rows;
  f.seeds.resize(pixels);
  if (shortcut) {
    f.alone.resize(pixels);
    f.seed_alone.resize(pixels);
    mark_isolated(f.angles, kPrec, f.alone.data());
  }
  const size_t count =
      seed_order(f.modgrad, f.angles, f.seeds.data(), shortcut ? f.alone.data() : nullptr,
                 shortcut ? f.seed_alone.data() : nullptr, &f.max_magnitude);
  f.seeds.resize(count);
}

// The loop grow_seed_regions stands for, written out.
std::vector<Region> sequential(const Field& f, int min_size) {
  const uint32_t cols = f.angles->cols;
  ImageChar* used = new_image_char(cols, f.angles->rows);
  std::vector<PixelPoint> reg(static_cast<size_t>(cols) * f.angles->rows);
  std::vector<Region> out;
  for (size_t s = 0; s < f.seeds.size(); ++s) {
    const PixelPoint p = f.seeds[s];
    unsigned char& mark = used->data[p.x + p.y * cols];
    if (mark == PIXEL_USED) continue;
    if (!f.seed_alone.empty() && f.seed_alone[s]) {
      mark = PIXEL_USED;
      continue;
    }
    int size = 0;
    double angle = 0.0;
    region_grow(p.x, p.y, f.angles, reg.data(), &size, &angle, used, kPrec);
    if (size < min_size) continue;
    Region r{{}, angle};
    for (int i = 0; i < size; ++i) r.pixels.push_back(reg[i].x + reg[i].y * static_cast<int>(cols));
    out.push_back(r);
  }
  free_image_char(used);
  return out;
}

std::vector<Region> in_strips(const Field& f, int min_size, int strips) {
  const SeedRegionInput in{f.angles,
                           f.seeds.data(),
                           f.seeds.size(),
                           f.seed_alone.empty() ? nullptr : f.seed_alone.data(),
                           f.alone.empty() ? nullptr : f.alone.data(),
                           f.modgrad,
                           f.max_magnitude,
                           kPrec,
                           min_size};
  const int cols = static_cast<int>(f.angles->cols);
  std::vector<Region> out;
  grow_seed_regions(in, strips, [&](const PixelPoint* reg, int size, double angle) {
    Region r{{}, angle};
    for (int i = 0; i < size; ++i) r.pixels.push_back(reg[i].x + reg[i].y * cols);
    out.push_back(r);
  });
  return out;
}

cv::Mat blurred_noise(cv::Size size) {
  cv::Mat image(size, CV_64F);
  cv::RNG rng(5);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 1.2);
  return image;
}

// Four grey levels: 8-bit differences tie their magnitudes often, so seeds of one bin and one
// column meet, and a region grown again must tell which of them came first.
cv::Mat quantised_noise(cv::Size size, uint64_t seed) {
  cv::Mat levels(size, CV_32S);
  cv::RNG rng(seed);
  rng.fill(levels, cv::RNG::UNIFORM, 0, 4);
  cv::Mat image;
  levels.convertTo(image, CV_64F, 60.0);
  return image;
}

// Thin lines at random angles over faint noise, slightly blurred: long diagonal regions whose
// boxes are mostly empty, some of them beside regions that a strip border sends to be grown
// again.
cv::Mat crossing_lines(cv::Size size, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat image(size, CV_64F);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 40.0);
  for (int l = 0; l < 25; ++l) {
    // One draw per statement, so that every compiler takes them in the same order: each
    // end's row, then its column.
    const int ay = rng.uniform(0, size.height);
    const int ax = rng.uniform(0, size.width);
    const int by = rng.uniform(0, size.height);
    const int bx = rng.uniform(0, size.width);
    const double level = rng.uniform(60.0, 255.0);
    cv::line(image, {ax, ay}, {bx, by}, cv::Scalar(level), 1 + l % 2, cv::LINE_8);
  }
  cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
  return image;
}

}  // namespace

TEST(SeedRegions, StripsGiveTheSequentialRegions) {
  using lsd_testing::grey_scene;
  using testing_support::SceneBackground;
  struct Case {
    std::string name;
    cv::Mat grey;
    bool shortcut;  // isolated seeds only marked, as the driver does when regions need 2+
    int min_size;
  };
  const Case cases[] = {
      {"textured scene", grey_scene({320, 240}, SceneBackground::kTextured, 2), true, 2},
      {"plain scene, odd size", grey_scene({251, 163}, SceneBackground::kPlain, 3), true, 2},
      {"blurred noise", blurred_noise({150, 101}), true, 2},
      {"every seed grown", blurred_noise({120, 90}), false, 1},
      {"tied magnitudes", quantised_noise({60, 60}, 5), true, 2},
      {"tied magnitudes, other draw", quantised_noise({60, 60}, 9), true, 2},
      // A draw where regions grown again meet isolated seeds on the last row and column of seeds.
      {"tied magnitudes, isolated seeds at the far edges", quantised_noise({74, 64}, 34), true, 2},
      {"crossing lines", crossing_lines({146, 126}, 276), true, 2},
      {"crossing lines, second draw", crossing_lines({137, 127}, 517), true, 2},
      {"crossing lines, third draw", crossing_lines({160, 100}, 490), true, 2},
  };
  for (const Case& c : cases) {
    Field f;
    prepare(c.grey, c.shortcut, f);
    const std::vector<Region> expected = sequential(f, c.min_size);
    ASSERT_GT(expected.size(), 50u) << c.name;
    const int rows = c.grey.rows;
    for (int strips : {1, 2, 3, 7, 16, rows / 3, rows}) {
      EXPECT_TRUE(in_strips(f, c.min_size, strips) == expected)
          << c.name << ", " << strips << " strips";
    }
  }
}
