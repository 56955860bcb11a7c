"""The three networks. The backbone shrinks the grey image so that its long side is
NET_SIDE, runs a compact encoder-decoder that predicts where a board's outline is (a
likelihood) and the outline's direction (cos 2t, sin 2t), brings both back to full
resolution and adds the full-resolution image gradient. The distance head keeps the
classical edges that lie where the outline is likely, adds the thinned centre line of the
likely band, and turns them into a distance; when the likelihood map is nearly empty it
keeps every edge. The angle head blends the predicted direction with the gradient's."""
from typing import List, Tuple

import torch
import torch.nn as nn
import torch.nn.functional as F

NET_SIDE = 512  # keep equal to the default of net_size
FEATURES = 6  # gx, gy, likelihood, cos 2t, sin 2t, edge magnitude


def net_size(h: int, w: int, side: int = 512) -> Tuple[int, int]:
    s = float(side) / float(max(h, w))
    return max(1, int(h * s + 0.5)), max(1, int(w * s + 0.5))


def shrink(x: torch.Tensor) -> torch.Tensor:
    """[N, 1, H, W] image to the network's working size (area average when shrinking)."""
    h, w = net_size(x.shape[2], x.shape[3])
    if h <= x.shape[2] and w <= x.shape[3]:
        return F.adaptive_avg_pool2d(x, [h, w])
    return F.interpolate(x, size=[h, w], mode="bilinear", align_corners=False)


def _block(cin: int, cout: int, stride: int = 1, dilation: int = 1) -> nn.Sequential:
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, stride, padding=dilation, dilation=dilation, bias=False),
        nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class OutlineNet(nn.Module):
    """Encoder-decoder on the shrunk image plus two coordinate channels (the board is
    around the image centre, and the net is told where that is). The stem halves the
    resolution at once, which keeps training on the CPU affordable; the output, at half
    the input size: outline logit, cos 2t, sin 2t."""

    def __init__(self, widths: List[int] = [12, 16, 32, 64]):
        super().__init__()
        w0, w1, w2, w3 = widths
        self.stem = nn.Sequential(_block(3, w0, 2), _block(w0, w0))          # 1/2
        self.down1 = nn.Sequential(_block(w0, w1, 2), _block(w1, w1))        # 1/4
        self.down2 = nn.Sequential(_block(w1, w2, 2), _block(w2, w2))        # 1/8
        self.down3 = nn.Sequential(_block(w2, w3, 2), _block(w3, w3, dilation=2),
                                   _block(w3, w3, dilation=4))               # 1/16
        self.context = nn.Conv2d(w3, w3, 1)
        self.up2 = _block(w3 + w2, w2)
        self.up1 = _block(w2 + w1, w1)
        self.up0 = nn.Sequential(_block(w1 + w0, w0), _block(w0, w0))
        self.out = nn.Conv2d(w0, 3, 1)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        n, _, h, w = x.shape
        # Pad to a multiple of 16 so every level halves exactly; edge values repeat.
        ph, pw = (16 - h % 16) % 16, (16 - w % 16) % 16
        ys = torch.linspace(-1.0, 1.0, h).view(1, 1, h, 1).expand(n, 1, h, w)
        xs = torch.linspace(-1.0, 1.0, w).view(1, 1, 1, w).expand(n, 1, h, w)
        z = torch.cat([x - 0.5, xs, ys], 1)
        z = F.pad(z, [0, pw, 0, ph], mode="replicate")
        s0 = self.stem(z)
        s1 = self.down1(s0)
        s2 = self.down2(s1)
        s3 = self.down3(s2)
        s3 = s3 + self.context(s3.mean(dim=[2, 3], keepdim=True))
        u = self.up2(torch.cat([F.interpolate(s3, size=s2.shape[2:], mode="bilinear",
                                              align_corners=False), s2], 1))
        u = self.up1(torch.cat([F.interpolate(u, size=s1.shape[2:], mode="bilinear",
                                              align_corners=False), s1], 1))
        u = self.up0(torch.cat([F.interpolate(u, size=s0.shape[2:], mode="bilinear",
                                              align_corners=False), s0], 1))
        return self.out(u)[:, :, :(h + 1) // 2, :(w + 1) // 2]


def _pad(t: torch.Tensor, r: int) -> torch.Tensor:
    """Edge-repeating padding by r pixels on all four sides."""
    t = torch.cat([t[:, :, :1].expand(-1, -1, r, -1), t, t[:, :, -1:].expand(-1, -1, r, -1)], 2)
    return torch.cat([t[:, :, :, :1].expand(-1, -1, -1, r), t,
                      t[:, :, :, -1:].expand(-1, -1, -1, r)], 3)


# Full-resolution steps are written as sums and maxima of shifted views: on one-channel
# images LibTorch's convolution and pooling kernels run on one thread and are ten times
# slower than element-wise arithmetic.
def _binomial_x(t: torch.Tensor) -> torch.Tensor:  # width shrinks by 4
    w = t.shape[3]
    return (t[:, :, :, 0:w - 4] + t[:, :, :, 4:w] + 4.0 * (t[:, :, :, 1:w - 3] + t[:, :, :, 3:w - 1])
            + 6.0 * t[:, :, :, 2:w - 2]) * 0.0625


def _binomial_y(t: torch.Tensor) -> torch.Tensor:  # height shrinks by 4
    h = t.shape[2]
    return (t[:, :, 0:h - 4] + t[:, :, 4:h] + 4.0 * (t[:, :, 1:h - 3] + t[:, :, 3:h - 1])
            + 6.0 * t[:, :, 2:h - 2]) * 0.0625


def _max3(t: torch.Tensor) -> torch.Tensor:
    """3 x 3 maximum of a map of 0s and 1s (zero outside)."""
    p = F.pad(t, [1, 1, 1, 1])
    h, w = t.shape[2], t.shape[3]
    r = torch.maximum(torch.maximum(p[:, :, :, 0:w], p[:, :, :, 1:w + 1]), p[:, :, :, 2:w + 2])
    return torch.maximum(torch.maximum(r[:, :, 0:h], r[:, :, 1:h + 1]), r[:, :, 2:h + 2])


def _cross3(t: torch.Tensor) -> torch.Tensor:
    """Maximum over the pixel and its four edge neighbours (zero outside)."""
    p = F.pad(t, [1, 1, 1, 1])
    h, w = t.shape[2], t.shape[3]
    r = torch.maximum(torch.maximum(p[:, :, 1:h + 1, 0:w], p[:, :, 1:h + 1, 2:w + 2]),
                      p[:, :, 1:h + 1, 1:w + 1])
    return torch.maximum(r, torch.maximum(p[:, :, 0:h, 1:w + 1], p[:, :, 2:h + 2, 1:w + 1]))


class Backbone(nn.Module):
    def __init__(self, net: OutlineNet):
        super().__init__()
        self.net = net

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        h, w = x.shape[2], x.shape[3]
        small = shrink(x)
        y = self.net(small)
        like = torch.sigmoid(y[:, 0:1])
        up = F.interpolate(torch.cat([like, y[:, 1:3]], 1), size=[h, w], mode="bilinear",
                           align_corners=False)
        # Gradient of the binomially smoothed image (sigma 1), Sobel-like, per pixel.
        s = _binomial_y(_binomial_x(_pad(x, 3)))  # padded by 1 now
        gx = s[:, :, :, 2:w + 2] - s[:, :, :, 0:w]
        gx = 0.125 * (gx[:, :, 0:h] + gx[:, :, 2:h + 2]) + 0.25 * gx[:, :, 1:h + 1]
        gy = s[:, :, 2:h + 2] - s[:, :, 0:h]
        gy = 0.125 * (gy[:, :, :, 0:w] + gy[:, :, :, 2:w + 2]) + 0.25 * gy[:, :, :, 1:w + 1]
        mag = torch.sqrt(gx * gx + gy * gy)
        return torch.cat([gx, gy, up, mag], 1)


def _thin(m: torch.Tensor, cx: torch.Tensor, cy: torch.Tensor) -> torch.Tensor:
    """Non-maximum suppression of m across the direction (cx, cy) quantised to 4 bins."""
    h, w = m.shape[2], m.shape[3]
    p = F.pad(m, [1, 1, 1, 1])
    ax, ay = torch.abs(cx), torch.abs(cy)
    along_x = ay <= 0.41421356 * ax
    along_y = ax <= 0.41421356 * ay
    same_sign = (cx * cy) > 0.0
    nb = torch.where(along_x, torch.maximum(p[:, :, 1:1 + h, 2:2 + w], p[:, :, 1:1 + h, 0:0 + w]),
                     torch.where(along_y, torch.maximum(p[:, :, 2:2 + h, 1:1 + w], p[:, :, 0:0 + h, 1:1 + w]),
                                 torch.where(same_sign, torch.maximum(p[:, :, 2:2 + h, 2:2 + w], p[:, :, 0:0 + h, 0:0 + w]),
                                             torch.maximum(p[:, :, 2:2 + h, 0:0 + w], p[:, :, 0:0 + h, 2:2 + w]))))
    return m >= nb


class DistanceHead(nn.Module):
    def __init__(self, high: float = 0.05, low: float = 0.025, gate: float = 0.3,
                 empty: float = 0.15, ridge: float = 0.5, use_ridge: bool = True):
        super().__init__()
        self.high = high
        self.low = low
        self.gate = gate
        self.empty = empty
        self.ridge = ridge
        self.use_ridge = use_ridge

    def forward(self, f: torch.Tensor) -> torch.Tensor:
        gx, gy, like, mag = f[:, 0:1], f[:, 1:2], f[:, 2:3], f[:, 5:6]
        thin = _thin(mag, gx, gy)
        strong = (thin & (mag >= self.high)).float()
        edges = thin & (mag >= self.low) & (_max3(_max3(strong)) > 0.5)
        peak = float(like.max())
        if peak >= self.empty:
            # Edges count as outline when the likelihood nearby is high; the threshold
            # follows a weak map down so that faint outlines still keep their edges.
            tau = min(self.gate, 0.5 * peak)
            keep = edges & (_max3(_max3((like >= tau).float())) > 0.5)
            if self.use_ridge:
                # The likely band's centre line: the likelihood thinned across the
                # predicted outline direction (the normal of the angle t is t + pi/2,
                # that is (-sin t, cos t)).
                c2, s2 = f[:, 3:4], f[:, 4:5]
                n = torch.sqrt(c2 * c2 + s2 * s2) + 1e-6
                c, s = c2 / n, s2 / n
                # Half-angle of (c, s): cos t = sqrt((1 + c) / 2), sin t = sign(s) ...
                ct = torch.sqrt(torch.clamp(0.5 * (1.0 + c), 0.0, 1.0))
                st = torch.sqrt(torch.clamp(0.5 * (1.0 - c), 0.0, 1.0)) * torch.where(
                    s >= 0.0, 1.0, -1.0)
                ridge = _thin(like, -st, ct) & (like >= max(self.ridge, 0.75 * peak))
                keep = keep | ridge
        else:
            keep = edges
        # 5 - (number of growth steps that reach a pixel) is its distance to the kept
        # edges; growth alternates square and cross neighbourhoods (an octagonal
        # approximation of Euclidean distance). Only distances below 5 matter
        # downstream; the rest become 6.
        cur = keep.float()
        acc = cur
        for k in range(1, 5):
            cur = _max3(cur) if k % 2 == 1 else _cross3(cur)
            acc = acc + cur
        dist = 5.0 - acc
        dist = torch.where(acc < 0.5, 6.0, torch.clamp(dist, min=0.05))
        return -torch.log(dist * 0.2)


class AngleHead(nn.Module):
    def forward(self, f: torch.Tensor) -> torch.Tensor:
        gx, gy, like = f[:, 0:1], f[:, 1:2], f[:, 2:3]
        c2, s2 = f[:, 3:4], f[:, 4:5]
        n = torch.sqrt(c2 * c2 + s2 * s2) + 1e-6
        # The gradient's own doubled angle, turned a quarter (line = gradient + pi/2).
        g2 = gx * gx + gy * gy + 1e-12
        gc = -(gx * gx - gy * gy) / g2
        gs = -(2.0 * gx * gy) / g2
        wgt = torch.clamp(2.0 * like, 0.0, 1.0)
        c = wgt * c2 / n + (1.0 - wgt) * gc
        s = wgt * s2 / n + (1.0 - wgt) * gs
        t = 0.5 * torch.atan2(s, c)  # (-pi/2, pi/2]
        return torch.remainder(t, 3.141592653589793) / 3.141592653589793
