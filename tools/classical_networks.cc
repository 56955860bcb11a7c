#include "classical_networks.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <torch/script.h>

namespace vistrel_tools {
namespace {

// Image smoothing before differentiation (pixels), and the integration scale of the
// structure tensor, whose orientation is steadier than that of a single gradient. The tensor
// kernel is cut at two sigma: its tails hardly change an orientation and would cost most of
// the backbone's time.
constexpr double kImageSigma = 1.0;
constexpr int kImageRadius = 3;
constexpr double kTensorSigma = 2.0;
constexpr int kTensorRadius = 4;

// Hysteresis on the gradient norm of the smoothed 0 ... 1 image. A step of height h gives a
// norm of about 0.31 h on its two central pixels, so these keep steps of about 25 grey
// levels (out of 255) and extend them along weaker pixels down to about 10 levels.
constexpr double kHighContrast = 0.03;
constexpr double kLowContrast = 0.012;
// Each round lets strong edges grow one pixel along connected weak ones.
constexpr int kHysteresisRounds = 8;

// Distances are reported scaled by 2, so that only an edge pixel and its 4-neighbours stay
// at or below the detector's distance limit of 2: two parallel edges a few pixels apart
// then keep separate bands instead of merging into one wide ridge. The 2-3 chamfer metric
// (straight step 2, diagonal step 3, close to 2 * sqrt 2) gives that scale in small
// integers, so the distance transform runs on bytes.
constexpr int kStraightStep = 2;
constexpr int kDiagonalStep = 3;
constexpr int kDistanceCap = 8;
// The head's output is -ln(d / 5); d = 0 on edge pixels must stay finite.
constexpr double kDistanceFloor = 1e-3;

// Relative margin by which a pixel may fall short of its neighbours across the edge.
constexpr double kRidgeTolerance = 1.0 + 1e-4;

// tan(22.5 deg): splits gradient directions into horizontal, vertical and two diagonals.
constexpr double kTanEighthTurn = 0.41421356237309503;

std::string format(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  std::string text = out.str();
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Gaussian taps normalised to sum 1, shape [2 * radius + 1].
torch::Tensor gaussian_taps(double sigma, int radius) {
  std::vector<double> taps;
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    taps.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
    sum += taps.back();
  }
  torch::Tensor result = torch::empty({2 * radius + 1}, torch::kFloat32);
  for (int i = 0; i < 2 * radius + 1; ++i) result[i] = static_cast<float>(taps[i] / sum);
  return result;
}

// Separable smoothing as shifted in-place sums: on the CPU this is several times faster
// than conv2d with a one-row kernel, and replicated borders keep it defined down to 1 x 1.
const char* const kBlurMethod = R"(
def blur(self, x: Tensor, taps: Tensor) -> Tensor:
    radius = (taps.size(0) - 1) // 2
    h = x.size(2)
    w = x.size(3)
    p = torch.replication_pad2d(x, [radius, radius, 0, 0])
    y = p[:, :, :, 0:w] * float(taps[0])
    for i in range(1, taps.size(0)):
        y.add_(p[:, :, :, i:i + w], alpha=float(taps[i]))
    p = torch.replication_pad2d(y, [0, 0, radius, radius])
    y = p[:, :, 0:h] * float(taps[0])
    for i in range(1, taps.size(0)):
        y.add_(p[:, :, i:i + h], alpha=float(taps[i]))
    return y
)";

// Features, channel by channel: smoothed image, gx, gy (central differences, y down),
// gradient norm, and the smoothed traceless structure tensor Jxx - Jyy and 2 Jxy, which is
// all that its orientation needs.
std::string backbone_source() {
  std::ostringstream s;
  s << kBlurMethod << R"(
def forward(self, x: Tensor) -> Tensor:
    smooth = self.blur(x, self.image_taps)
    h = smooth.size(2)
    w = smooth.size(3)
    p = torch.replication_pad2d(smooth, [1, 1, 1, 1])
    gx = (p[:, :, 1:h + 1, 2:w + 2] - p[:, :, 1:h + 1, 0:w]).mul_(0.5)
    gy = (p[:, :, 2:h + 2, 1:w + 1] - p[:, :, 0:h, 1:w + 1]).mul_(0.5)
    gxx = gx * gx
    gyy = gy * gy
    tensor = torch.cat([gxx - gyy, (gx * gy).mul_(2.0)], 1)
    norm = gxx.add_(gyy).sqrt_()
    return torch.cat([smooth, gx, gy, norm, self.blur(tensor, self.tensor_taps)], 1)
)";
  return s.str();
}

std::string df_head_source() {
  std::ostringstream s;
  s << R"(
def neighbour(self, p: Tensor, dy: int, dx: int, h: int, w: int) -> Tensor:
    return p[:, :, 1 + dy:1 + dy + h, 1 + dx:1 + dx + w]

def ridge(self, p: Tensor, norm: Tensor, dy: int, dx: int, h: int, w: int) -> Tensor:
    # A step between two pixels gives both nearly the same norm (equal but for rounding):
    # the tolerance keeps both, a two-pixel ridge centred on the true edge.
    level = norm * )"
    << format(kRidgeTolerance) << R"(
    return (level >= self.neighbour(p, dy, dx, h, w)) & (level >= self.neighbour(p, -dy, -dx, h, w))

def forward(self, features: Tensor) -> Tensor:
    gx = features[:, 1:2]
    gy = features[:, 2:3]
    norm = features[:, 3:4]
    h = norm.size(2)
    w = norm.size(3)
    p = torch.replication_pad2d(norm, [1, 1, 1, 1])
    ax = torch.abs(gx)
    ay = torch.abs(gy)
    across_x = ay <= ax * )"
    << format(kTanEighthTurn) << R"(
    across_y = ax <= ay * )"
    << format(kTanEighthTurn) << R"(
    falling = (gx * gy) > 0.0
    thin = torch.where(across_x, self.ridge(p, norm, 0, 1, h, w),
                       torch.where(across_y, self.ridge(p, norm, 1, 0, h, w),
                                   torch.where(falling, self.ridge(p, norm, 1, 1, h, w),
                                               self.ridge(p, norm, -1, 1, h, w))))
    weak = thin & (norm >= )"
    << format(kLowContrast) << R"()
    edge = weak & (norm >= )"
    << format(kHighContrast) << R"()
    # Bounded hysteresis: strong pixels spread through 8-connected weak ones.
    for _ in range()"
    << kHysteresisRounds << R"():
        grown = torch.constant_pad_nd(edge, [1, 1, 1, 1], 0)
        rows = grown[:, :, :, 0:w] | grown[:, :, :, 1:w + 1]
        rows.bitwise_or_(grown[:, :, :, 2:w + 2])
        edge = rows[:, :, 0:h] | rows[:, :, 1:h + 1]
        edge.bitwise_or_(rows[:, :, 2:h + 2]).bitwise_and_(weak)
    # Chamfer distance on bytes, needed only up to the cap: one round per straight step.
    cap = )"
    << kDistanceCap << R"(
    d = torch.logical_not(edge).byte().mul_(cap)
    for _ in range()"
    << (kDistanceCap + kStraightStep - 1) / kStraightStep << R"():
        padded = torch.constant_pad_nd(d, [1, 1, 1, 1], cap)
        sides = torch.minimum(padded[:, :, :, 0:w], padded[:, :, :, 2:w + 2])
        straight = torch.minimum(sides[:, :, 1:h + 1], torch.minimum(padded[:, :, 0:h, 1:w + 1], padded[:, :, 2:h + 2, 1:w + 1]))
        diagonal = torch.minimum(sides[:, :, 0:h], sides[:, :, 2:h + 2])
        d = torch.minimum(d, torch.minimum(straight.add_()"
    << kStraightStep << R"(), diagonal.add_()" << kDiagonalStep << R"()))
    d = d.float().clamp_()"
    << format(kDistanceFloor) << ", " << format(kDistanceCap) << R"()
    return torch.log(d.mul_(0.2)).neg_()
)";
  return s.str();
}

// The line runs across the structure tensor's dominant gradient orientation
// phi = atan2(2 Jxy, Jxx - Jyy) / 2, so its angle is (phi + pi/2) mod pi, returned divided
// by pi: atan2 / (2 pi) + 1/2 folded into [0, 1).
std::string angle_head_source() {
  std::ostringstream s;
  s << R"(
def forward(self, features: Tensor) -> Tensor:
    u = torch.atan2(features[:, 5:6], features[:, 4:5])
    u.mul_()"
    << format(0.5 / M_PI) << R"().add_(0.5)
    return torch.remainder(u, 1.0)
)";
  return s.str();
}

}  // namespace

void write_classical_networks(const std::string& dir) {
  torch::jit::Module backbone("ClassicalBackbone");
  backbone.register_buffer("image_taps", gaussian_taps(kImageSigma, kImageRadius));
  backbone.register_buffer("tensor_taps", gaussian_taps(kTensorSigma, kTensorRadius));
  backbone.define(backbone_source());
  backbone.save(dir + "/backbone.pt");

  torch::jit::Module df_head("ClassicalDistanceHead");
  df_head.define(df_head_source());
  df_head.save(dir + "/df_head.pt");

  torch::jit::Module angle_head("ClassicalAngleHead");
  angle_head.define(angle_head_source());
  angle_head.save(dir + "/angle_head.pt");
}

}  // namespace vistrel_tools
