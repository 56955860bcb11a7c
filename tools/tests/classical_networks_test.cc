#include "classical_networks.h"

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <torch/script.h>

#include "command_run.h"
#include "segmora/line_detector.h"
#include "tiny_modules.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Distance (pixels, scaled) and line angle (radians) fields of one image, [H, W] each,
// decoded the way LineDetector decodes them.
struct Fields {
  torch::Tensor raw_distance;
  torch::Tensor raw_angle;
  torch::Tensor distance;
  torch::Tensor angle;
};

class ClassicalNetworks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing_support::TempDir>();
    vistrel_tools::write_classical_networks(dir_->path());
    backbone_ = torch::jit::load(dir_->file("backbone.pt"));
    df_head_ = torch::jit::load(dir_->file("df_head.pt"));
    angle_head_ = torch::jit::load(dir_->file("angle_head.pt"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static Fields run(const torch::Tensor& image) {
    torch::NoGradGuard no_grad;
    torch::Tensor features =
        backbone_.forward({image.reshape({1, 1, image.size(0), image.size(1)})}).toTensor();
    Fields f;
    f.raw_distance = df_head_.forward({features}).toTensor();
    f.raw_angle = angle_head_.forward({features}).toTensor();
    f.distance = (5.0 * torch::exp(-f.raw_distance)).reshape({image.size(0), image.size(1)});
    f.angle = (kPi * f.raw_angle).reshape({image.size(0), image.size(1)});
    return f;
  }

  static std::unique_ptr<testing_support::TempDir> dir_;
  static torch::jit::Module backbone_, df_head_, angle_head_;
};

std::unique_ptr<testing_support::TempDir> ClassicalNetworks::dir_;
torch::jit::Module ClassicalNetworks::backbone_("unset");
torch::jit::Module ClassicalNetworks::df_head_("unset");
torch::jit::Module ClassicalNetworks::angle_head_("unset");

// A step image: `low` where x - slope_y * y < column, `high` elsewhere (values 0 ... 1).
torch::Tensor step_image(int rows, int cols, double column, double slope_y, float low, float high) {
  torch::Tensor image = torch::empty({rows, cols}, torch::kFloat32);
  auto a = image.accessor<float, 2>();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) a[y][x] = (x - slope_y * y < column) ? low : high;
  return image;
}

// The Gaussian kernel of `sigma` cut at `radius` pixels, taps -radius ... radius, sum 1.
std::vector<double> normalised_gaussian(double sigma, int radius) {
  std::vector<double> taps;
  for (int i = -radius; i <= radius; ++i) taps.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
  const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
  for (double& t : taps) t /= sum;
  return taps;
}

double angle_gap(double a, double b) {
  double d = std::fmod(std::abs(a - b), kPi);
  return std::min(d, kPi - d);
}

struct SizeCase {
  int rows, cols;
};

class ClassicalNetworksContract : public ClassicalNetworks,
                                  public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ClassicalNetworksContract, HeadsReturnFullResolutionFiniteFields) {
  const SizeCase c = GetParam();
  torch::manual_seed(7);
  for (const torch::Tensor& image : {torch::rand({c.rows, c.cols}), torch::zeros({c.rows, c.cols}),
                                     torch::ones({c.rows, c.cols})}) {
    Fields f = run(image);
    for (const torch::Tensor& out : {f.raw_distance, f.raw_angle}) {
      EXPECT_EQ(out.sizes(), (std::vector<int64_t>{1, 1, c.rows, c.cols}));
      EXPECT_EQ(out.scalar_type(), torch::kFloat32);
      EXPECT_TRUE(out.is_contiguous());
      EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
    }
    EXPECT_GE(f.raw_angle.min().item<float>(), 0.0f);
    EXPECT_LT(f.raw_angle.max().item<float>(), 1.0f);
    // Distances are scaled pixels: at least the floor on edges, at most the cap of 8.
    EXPECT_GT(f.distance.min().item<float>(), 0.0f);
    EXPECT_LE(f.distance.max().item<float>(), 8.0f + 1e-4f);
  }
  // A flat image has no edge: the capped distance everywhere.
  Fields flat = run(torch::full({c.rows, c.cols}, 0.5f));
  EXPECT_NEAR(flat.distance.min().item<float>(), 8.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClassicalNetworksContract,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{2, 2}, SizeCase{1, 9},
                                           SizeCase{9, 1}, SizeCase{3, 5}, SizeCase{31, 17},
                                           SizeCase{48, 64}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.rows) + "x" +
                                  std::to_string(info.param.cols);
                         });

TEST_F(ClassicalNetworks, BackboneSmoothsWithTheSeparableGaussian) {
  // A unit impulse comes out as the product of two normalised Gaussian kernels of sigma 1,
  // cut at 3 pixels: every tap of both passes, and nothing beyond them.
  const int size = 15, centre = 7;
  torch::Tensor image = torch::zeros({size, size});
  image[centre][centre] = 1.0f;
  torch::NoGradGuard no_grad;
  const torch::Tensor features = backbone_.forward({image.reshape({1, 1, size, size})}).toTensor();
  const torch::Tensor smoothed = features[0][0].contiguous();
  auto smooth = smoothed.accessor<float, 2>();
  const std::vector<double> image_taps = normalised_gaussian(1.0, 3);
  const auto tap = [&image_taps](int i) { return std::abs(i) > 3 ? 0.0 : image_taps[i + 3]; };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      EXPECT_NEAR(smooth[y][x], tap(y - centre) * tap(x - centre), 1e-7)
          << "row " << y << " column " << x;
    }
  }
  // The structure tensor is smoothed the same way with its own kernel: sigma 2, cut at 4.
  const torch::Tensor tensor_taps = backbone_.attr("tensor_taps").toTensor();
  const std::vector<double> expected = normalised_gaussian(2.0, 4);
  ASSERT_EQ(tensor_taps.numel(), static_cast<int64_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(tensor_taps[static_cast<int64_t>(i)].item<float>(), expected[i], 1e-7)
        << "tap " << i;
  }
}

TEST_F(ClassicalNetworks, VerticalStepGivesZeroDistanceOnTheEdgeGrowingAway) {
  // Dark left of column 16, bright from it on: the two pixels beside the step share the
  // largest gradient and form the edge.
  Fields f = run(step_image(24, 32, 16, 0.0, 0.2f, 0.8f));
  auto d = f.distance.accessor<float, 2>();
  auto a = f.angle.accessor<float, 2>();
  // Expected distance by column offset from the nearer edge pixel: 2 per pixel, capped at 8.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int away = x < 16 ? 15 - x : x - 16;
      const float expected = away == 0 ? 1e-3f : std::min(2.0f * away, 8.0f);
      EXPECT_NEAR(d[y][x], expected, 1e-4f) << "row " << y << " column " << x;
    }
    EXPECT_NEAR(a[y][15], kPi / 2, 1e-4) << "row " << y;
    EXPECT_NEAR(a[y][16], kPi / 2, 1e-4) << "row " << y;
  }
}

TEST_F(ClassicalNetworks, DistancesStepTwoStraightAndThreeDiagonally) {
  // A step down column 16 on the upper rows only, and so an edge that turns along row 12:
  // away from the edge, every distance below the cap is its nearest neighbour's plus 2
  // straight or 3 diagonally, and some are reached diagonally (odd).
  const int rows = 24, cols = 32;
  torch::Tensor image = torch::full({rows, cols}, 0.2f);
  for (int y = 0; y < 12; ++y)
    for (int x = 16; x < cols; ++x) image[y][x] = 0.8f;
  const torch::Tensor distance = run(image).distance;
  auto d = distance.accessor<float, 2>();
  const auto at = [&d](int y, int x) { return d[y][x] < 0.01f ? 0.0f : d[y][x]; };
  int odd = 0;
  for (int y = 1; y < rows - 1; ++y) {
    for (int x = 1; x < cols - 1; ++x) {
      if (at(y, x) == 0.0f || at(y, x) == 8.0f) continue;
      float reached = 8.0f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dy != 0 || dx != 0)
            reached = std::min(reached, at(y + dy, x + dx) + (dy != 0 && dx != 0 ? 3.0f : 2.0f));
      EXPECT_NEAR(at(y, x), reached, 1e-4f) << "row " << y << " column " << x;
      odd += static_cast<int>(at(y, x)) % 2;
    }
  }
  EXPECT_GT(odd, 0);
}

TEST_F(ClassicalNetworks, ASoftEdgeStillGivesAThinRidge) {
  // A step blurred over several pixels (sigma 2.5) has a broad gradient peak, whose
  // neighbours fall only a few per cent short of it: the ridge must still keep only the
  // two pixels that share the peak.
  const int rows = 16, cols = 32;
  torch::Tensor image = torch::empty({rows, cols});
  auto a = image.accessor<float, 2>();
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      a[y][x] =
          static_cast<float>(0.2 + 0.3 * (1.0 + std::erf((x - 15.5) / (2.5 * std::sqrt(2.0)))));
    }
  }
  const torch::Tensor distance = run(image).distance;
  auto d = distance.accessor<float, 2>();
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (x == 15 || x == 16) {
        EXPECT_LT(d[y][x], 0.01f) << "row " << y << " column " << x;
      } else {
        EXPECT_GT(d[y][x], 1.0f) << "row " << y << " column " << x;
      }
    }
  }
}

struct OrientationCase {
  const char* name;
  double slope_y;     // the step runs along x = 20 + slope_y * (y - 20)
  bool transpose;     // swap rows and columns after drawing
  double line_angle;  // expected line angle, radians, y down
  double tolerance;   // radians: a step off the axes and diagonals is a staircase
};

class ClassicalNetworksOrientation : public ClassicalNetworks,
                                     public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(ClassicalNetworksOrientation, AngleFollowsTheEdge) {
  const OrientationCase c = GetParam();
  const int size = 40;
  torch::Tensor image = step_image(size, size, 20 - c.slope_y * 20, c.slope_y, 0.7f, 0.1f);
  if (c.transpose) image = image.t();
  Fields f = run(image.contiguous());
  auto d = f.distance.accessor<float, 2>();
  auto a = f.angle.accessor<float, 2>();
  int edge_pixels = 0;
  for (int y = 10; y < 30; ++y) {
    for (int x = 10; x < 30; ++x) {
      if (d[y][x] > 0.01f) continue;
      ++edge_pixels;
      EXPECT_LT(angle_gap(a[y][x], c.line_angle), c.tolerance) << "at " << x << ", " << y;
    }
  }
  EXPECT_GT(edge_pixels, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ClassicalNetworksOrientation,
    ::testing::Values(OrientationCase{"Vertical", 0.0, false, kPi / 2, 0.02},
                      OrientationCase{"Horizontal", 0.0, true, 0.0, 0.02},
                      // x grows with y: a line running down to the right, pi/4 with y down.
                      OrientationCase{"FallingDiagonal", 1.0, false, kPi / 4, 0.02},
                      OrientationCase{"RisingDiagonal", -1.0, false, 3 * kPi / 4, 0.02},
                      // Off both axes and diagonals, where the doubled angle's two parts
                      // weigh differently.
                      OrientationCase{"Steep", 0.5, false, std::atan2(1.0, 0.5), 0.03}),
    [](const ::testing::TestParamInfo<OrientationCase>& info) { return info.param.name; });

TEST_F(ClassicalNetworks, HysteresisKeepsWeakEdgesOnlyWhenJoinedToStrongOnes) {
  // Column 8: a step whose contrast fades slowly (too slowly to make edges of its own) from
  // strong (0.12) on the upper rows to weak (15 grey levels) on the lower ones; column 24:
  // the weak step alone; column 40: a step below the low threshold (5 grey levels).
  const int rows = 14, cols = 48;
  const float weak = 15 / 255.0f;
  torch::Tensor image = torch::full({rows, cols}, 0.2f);
  for (int y = 0; y < rows; ++y) {
    const float fading = y <= 5 ? 0.12f : 0.12f + (weak - 0.12f) * (y - 5) / 8.0f;
    for (int x = 8; x < 16; ++x) image[y][x] = 0.2f + fading;
    for (int x = 24; x < 32; ++x) image[y][x] = 0.2f + weak;
    for (int x = 40; x < cols; ++x) image[y][x] = 0.2f + 5 / 255.0f;
  }
  // Strong edges must spread both ways along an edge and along either axis: the image is
  // also shown upside down and transposed, and the distance brought back before checking.
  for (int variant = 0; variant < 4; ++variant) {
    const bool flipped = variant & 1, transposed = variant & 2;
    SCOPED_TRACE(std::string(flipped ? "upside down" : "upright") +
                 (transposed ? ", transposed" : ""));
    torch::Tensor shown = flipped ? image.flip({0}) : image;
    if (transposed) shown = shown.t();
    torch::Tensor distance = run(shown.contiguous()).distance;
    if (transposed) distance = distance.t();
    if (flipped) distance = distance.flip({0});
    distance = distance.contiguous();
    auto d = distance.accessor<float, 2>();
    for (int y = 0; y < rows; ++y) {
      EXPECT_LT(std::min(d[y][7], d[y][8]), 0.01f) << "joined weak edge, row " << y;
      EXPECT_GT(std::min(d[y][23], d[y][24]), 7.9f) << "lone weak edge, row " << y;
      EXPECT_GT(std::min(d[y][39], d[y][40]), 7.9f) << "faint step, row " << y;
    }
  }
}

TEST(ClassicalNetworkFiles, RewritingGivesIdenticalBytesAndLineDetectorLoadsThem) {
  testing_support::TempDir first, second;
  vistrel_tools::write_classical_networks(first.path());
  vistrel_tools::write_classical_networks(second.path());
  for (const char* name : {"backbone.pt", "df_head.pt", "angle_head.pt"}) {
    const std::string bytes = testing_support::read_text(first.file(name));
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(bytes, testing_support::read_text(second.file(name))) << name;
  }
  EXPECT_NO_THROW(LineDetector(LineDetector::Config(), first.path()));
}

}  // namespace
