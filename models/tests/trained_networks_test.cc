// The committed trained networks meet the detector's contract under the C++ runtime:
// they load, accept any image size, and both heads return finite [1, 1, H, W] float32
// fields whose values decode to a distance and a line angle in range.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Networks {
  torch::jit::Module backbone, df_head, angle_head;
};

Networks load_networks() {
  const std::string dir = TRAINED_NETWORKS_DIR;
  Networks n{torch::jit::load(dir + "/backbone.pt", torch::kCPU),
             torch::jit::load(dir + "/df_head.pt", torch::kCPU),
             torch::jit::load(dir + "/angle_head.pt", torch::kCPU)};
  n.backbone.eval();
  n.df_head.eval();
  n.angle_head.eval();
  return n;
}

// A white rectangle on grey, roughly centred: what a board looks like to the networks.
torch::Tensor board_image(int64_t h, int64_t w) {
  auto x = torch::full({1, 1, h, w}, 0.35f);
  if (h >= 8 && w >= 8) x.slice(2, h / 4, 3 * h / 4).slice(3, w / 5, 4 * w / 5).fill_(0.9f);
  return x;
}

TEST(TrainedNetworks, FieldsHaveTheImageSizeAndDecodeToValidValues) {
  Networks n = load_networks();
  torch::NoGradGuard no_grad;
  const std::vector<std::pair<int64_t, int64_t>> sizes = {{1, 1},   {1, 7},     {5, 1},    {3, 17},
                                                          {31, 33}, {480, 640}, {640, 360}};
  for (auto [h, w] : sizes) {
    SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w));
    for (const auto& x :
         {board_image(h, w), torch::zeros({1, 1, h, w}), torch::ones({1, 1, h, w})}) {
      auto features = n.backbone.forward({x});
      auto v = n.df_head.forward({features}).toTensor();
      auto u = n.angle_head.forward({features}).toTensor();
      for (const auto& field : {v, u}) {
        ASSERT_EQ(field.sizes(), torch::IntArrayRef({1, 1, h, w}));
        ASSERT_EQ(field.scalar_type(), torch::kFloat32);
        ASSERT_TRUE(torch::isfinite(field).all().item<bool>());
      }
      // Distance 5 exp(-v) is positive; the line angle pi u lies in [0, pi].
      EXPECT_GE(u.min().item<float>(), 0.0f);
      EXPECT_LE(u.max().item<float>(), 1.0f);
    }
  }
}

TEST(TrainedNetworks, ABoardsOutlineIsNearAndItsInteriorIsNot) {
  Networks n = load_networks();
  torch::NoGradGuard no_grad;
  const int64_t h = 480, w = 640;
  auto features = n.backbone.forward({board_image(h, w)});
  auto dist = 5.0 * torch::exp(-n.df_head.forward({features}).toTensor());
  auto angle = M_PI * n.angle_head.forward({features}).toTensor();
  auto d = dist.accessor<float, 4>();
  auto a = angle.accessor<float, 4>();
  // Middle of the top side (row h / 4) and of the left side (column w / 5).
  EXPECT_LE(d[0][0][h / 4][w / 2], 1.0f);
  EXPECT_LE(d[0][0][h / 2][w / 5], 1.0f);
  // A horizontal side has line angle 0 (or pi), a vertical one pi / 2.
  EXPECT_LT(std::min<float>(a[0][0][h / 4][w / 2], M_PI - a[0][0][h / 4][w / 2]), 0.1f);
  EXPECT_NEAR(a[0][0][h / 2][w / 5], M_PI / 2, 0.1f);
  // Far from every edge: beyond the 5-pixel line neighbourhood.
  EXPECT_GE(d[0][0][h / 2][w / 2], 5.0f);
}

}  // namespace
