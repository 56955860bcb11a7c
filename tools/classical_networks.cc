#include "classical_networks.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <torch/script.h>

namespace vistrel_tools {
namespace {

// Image smoothing before differentiation (pixels), and the integration scale of the
// structure tensor, whose orientation is steadier than that of a single gradient.
constexpr double kImageSigma = 1.0;
constexpr int kImageRadius = 3;
constexpr double kTensorSigma = 2.0;
constexpr int kTensorRadius = 6;

// Hysteresis on the gradient norm of the smoothed 0 ... 1 image. A step of height h gives a
// norm of about 0.31 h on its two central pixels, so these keep steps of about 25 grey
// levels (out of 255) and extend them along weaker pixels down to about 10 levels.
constexpr double kHighContrast = 0.03;
constexpr double kLowContrast = 0.012;
// Each round lets strong edges grow one pixel along connected weak ones.
constexpr int kHysteresisRounds = 12;

// Distances are reported scaled, so that only an edge pixel and its 4-neighbours stay at or
// below the detector's distance limit of 2: two parallel edges a few pixels apart then keep
// separate bands instead of merging into one wide ridge.
constexpr double kDistanceScale = 2.0;
constexpr double kDistanceCap = 8.0;
// The head's output is -ln(d / 5); d = 0 on edge pixels must stay finite.
constexpr double kDistanceFloor = 1e-3;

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

// Separable Gaussian taps, normalised to sum 1, repeated for `channels` grouped channels:
// shape [channels, 1, 1, 2 * radius + 1].
torch::Tensor gaussian_taps(double sigma, int radius, int channels) {
  std::vector<double> taps;
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    taps.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
    sum += taps.back();
  }
  torch::Tensor row = torch::empty({2 * radius + 1}, torch::kFloat32);
  for (int i = 0; i < 2 * radius + 1; ++i) row[i] = static_cast<float>(taps[i] / sum);
  return row.reshape({1, 1, 1, 2 * radius + 1}).repeat({channels, 1, 1, 1}).contiguous();
}

// Replicated borders keep every operation defined down to 1 x 1 images.
const char* const kBlurMethod = R"(
def blur(self, x: Tensor, taps: Tensor, radius: int) -> Tensor:
    channels = x.size(1)
    x = torch.replication_pad2d(x, [radius, radius, 0, 0])
    x = torch.conv2d(x, taps, None, [1, 1], [0, 0], [1, 1], channels)
    x = torch.replication_pad2d(x, [0, 0, radius, radius])
    return torch.conv2d(x, taps.transpose(2, 3), None, [1, 1], [0, 0], [1, 1], channels)
)";

std::string backbone_source() {
  std::ostringstream s;
  s << kBlurMethod << R"(
def forward(self, x: Tensor) -> Tensor:
    smooth = self.blur(x, self.image_taps, )"
    << kImageRadius << R"()
    p = torch.replication_pad2d(smooth, [1, 1, 1, 1])
    h = smooth.size(2)
    w = smooth.size(3)
    gx = 0.5 * (p[:, :, 1:h + 1, 2:w + 2] - p[:, :, 1:h + 1, 0:w])
    gy = 0.5 * (p[:, :, 2:h + 2, 1:w + 1] - p[:, :, 0:h, 1:w + 1])
    tensor = self.blur(torch.cat([gx * gx, gx * gy, gy * gy], 1), self.tensor_taps, )"
    << kTensorRadius << R"()
    norm = torch.sqrt(gx * gx + gy * gy)
    return torch.cat([smooth, gx, gy, tensor, norm], 1)
)";
  return s.str();
}

std::string df_head_source() {
  std::ostringstream s;
  s << R"(
def neighbour(self, p: Tensor, dy: int, dx: int, h: int, w: int) -> Tensor:
    return p[:, :, 1 + dy:1 + dy + h, 1 + dx:1 + dx + w]

def min_pool(self, d: Tensor, kh: int, kw: int) -> Tensor:
    return -torch.max_pool2d(-d, [kh, kw], [1, 1], [kh // 2, kw // 2])

def forward(self, features: Tensor) -> Tensor:
    gx = features[:, 1:2]
    gy = features[:, 2:3]
    norm = features[:, 6:7]
    h = norm.size(2)
    w = norm.size(3)
    p = torch.replication_pad2d(norm, [1, 1, 1, 1])
    ax = torch.abs(gx)
    ay = torch.abs(gy)
    across_x = ay <= )"
    << format(kTanEighthTurn) << R"( * ax
    across_y = ax <= )"
    << format(kTanEighthTurn) << R"( * ay
    falling_diagonal = gx * gy > 0.0
    ahead = torch.where(across_x, self.neighbour(p, 0, 1, h, w),
                        torch.where(across_y, self.neighbour(p, 1, 0, h, w),
                                    torch.where(falling_diagonal, self.neighbour(p, 1, 1, h, w),
                                                self.neighbour(p, -1, 1, h, w))))
    behind = torch.where(across_x, self.neighbour(p, 0, -1, h, w),
                         torch.where(across_y, self.neighbour(p, -1, 0, h, w),
                                     torch.where(falling_diagonal, self.neighbour(p, -1, -1, h, w),
                                                 self.neighbour(p, 1, -1, h, w))))
    # A step between two pixels gives both the same norm: >= keeps both, a two-pixel ridge
    # centred on the true edge.
    thin = (norm >= ahead) & (norm >= behind)
    weak = (thin & (norm >= )"
    << format(kLowContrast) << R"()).float()
    edge = weak * (norm >= )"
    << format(kHighContrast) << R"().float()
    for _ in range()"
    << kHysteresisRounds << R"():
        edge = weak * torch.max_pool2d(edge, [3, 3], [1, 1], [1, 1])
    # Chamfer distance in pixels (steps 1 and sqrt 2), needed only up to the cap.
    cap = )"
    << format(kDistanceCap / kDistanceScale) << R"(
    d = (1.0 - edge) * cap
    for _ in range()"
    << static_cast<int>(std::ceil(kDistanceCap / kDistanceScale)) << R"():
        straight = torch.min(self.min_pool(d, 1, 3), self.min_pool(d, 3, 1))
        d = torch.min(torch.min(d, straight + 1.0), self.min_pool(d, 3, 3) + 1.4142135623730951)
    d = torch.clamp(d * )"
    << format(kDistanceScale) << R"(, )" << format(kDistanceFloor) << ", " << format(kDistanceCap)
    << R"()
    return (-torch.log(d / 5.0)).contiguous()
)";
  return s.str();
}

std::string angle_head_source() {
  std::ostringstream s;
  s << R"(
def forward(self, features: Tensor) -> Tensor:
    jxx = features[:, 3:4]
    jxy = features[:, 4:5]
    jyy = features[:, 5:6]
    # Dominant gradient orientation of the structure tensor; the line runs across it.
    normal = 0.5 * torch.atan2(2.0 * jxy, jxx - jyy)
    u = torch.remainder(normal + )"
    << format(M_PI / 2) << ", " << format(M_PI) << R"() / )" << format(M_PI) << R"(
    # Float rounding of the remainder can give exactly pi; a line at pi is the line at 0.
    return torch.where(u >= 1.0, u - 1.0, u).contiguous()
)";
  return s.str();
}

}  // namespace

void write_classical_networks(const std::string& dir) {
  torch::jit::Module backbone("ClassicalBackbone");
  backbone.register_buffer("image_taps", gaussian_taps(kImageSigma, kImageRadius, 1));
  backbone.register_buffer("tensor_taps", gaussian_taps(kTensorSigma, kTensorRadius, 3));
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
