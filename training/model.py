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
# gx, gy, likelihood, cos 2t, sin 2t, size record, likelihood crest, predicted distance to
# the outline (edge-resolution pixels)
FEATURES = 8
# The predicted distance is learned up to this many output pixels; beyond, it only says "far".
DISTANCE_CAP = 4.0


# Channels of the four levels (1/2, 1/4, 1/8, 1/16 of the working size).
WIDTHS = [12, 16, 32, 64]


def widths_of(state: dict) -> List[int]:
    """The level widths a trained state dict was made with."""
    return [int(state[k + ".0.0.weight"].shape[0]) for k in ("stem", "down1", "down2", "down3")]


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
    the input size: outline logit, cos 2t, sin 2t, distance to the outline in output pixels
    (learned up to DISTANCE_CAP). A distance to a line is linear across the line, so unlike
    the likelihood's bump it survives upsampling with sub-pixel precision: it is what lets
    the gate tell a bezel's outer edge from its inner one a few pixels away."""

    def __init__(self, widths: List[int] = WIDTHS):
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
        self.out = nn.Conv2d(w0, 4, 1)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        n, _, h, w = x.shape
        # Pad to a multiple of 16 so every level halves exactly; edge values repeat.
        ph, pw = (16 - h % 16) % 16, (16 - w % 16) % 16
        ys = torch.linspace(-1.0, 1.0, h).view(1, 1, h, 1).expand(n, 1, h, w)
        xs = torch.linspace(-1.0, 1.0, w).view(1, 1, 1, w).expand(n, 1, h, w)
        z = torch.cat([x - 0.5, xs, ys], 1)
        z = F.pad(z, [0, pw, 0, ph], mode="replicate")
        # Channels last: the convolutions then run on NHWC blocks without reordering each
        # layer's input and output, about half the time for these narrow layers.
        z = z.contiguous(memory_format=torch.channels_last)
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
        return self.out(u)[:, :, :(h + 1) // 2, :(w + 1) // 2].contiguous()


def _pad(t: torch.Tensor, r: int) -> torch.Tensor:
    """Edge-repeating padding by r pixels on all four sides."""
    t = torch.cat([t[:, :, :1].expand(-1, -1, r, -1), t, t[:, :, -1:].expand(-1, -1, r, -1)], 2)
    return torch.cat([t[:, :, :, :1].expand(-1, -1, -1, r), t,
                      t[:, :, :, -1:].expand(-1, -1, -1, r)], 3)


# Full-resolution steps are written as sums and maxima of shifted views: on one-channel
# images LibTorch's convolution and pooling kernels run on one thread and are ten times
# slower than element-wise arithmetic. Filters are left unnormalised (integer taps); the
# thresholds carry the scale instead.
def _pairs_x(t: torch.Tensor) -> torch.Tensor:
    return t[:, :, :, :-1] + t[:, :, :, 1:]


def _pairs_y(t: torch.Tensor) -> torch.Tensor:
    return t[:, :, :-1] + t[:, :, 1:]


# The gradient below is 2048 times the derivative of the image smoothed with the binomial
# kernel [1 4 6 4 1] / 16 (sigma 1), by central differences with [1 2 1] / 4 across.
GRADIENT_SCALE = 2048.0


def _gradient(x: torch.Tensor) -> Tuple[torch.Tensor, torch.Tensor]:
    h, w = x.shape[2], x.shape[3]
    s = _pad(x, 3)
    s = _pairs_x(_pairs_x(_pairs_x(_pairs_x(s))))
    s = _pairs_y(_pairs_y(_pairs_y(_pairs_y(s))))  # padded by 1 now, times 256
    gx = s[:, :, :, 2:w + 2] - s[:, :, :, 0:w]
    gx = _pairs_y(_pairs_y(gx))
    gy = s[:, :, 2:h + 2] - s[:, :, 0:h]
    gy = _pairs_x(_pairs_x(gy))
    return gx, gy


def _grow(t: torch.Tensor, square: bool) -> torch.Tensor:
    """One step of binary dilation of a 0/1 uint8 map (zero outside): 3 x 3 square or
    the pixel with its four edge neighbours."""
    h, w = t.shape[2], t.shape[3]
    p = F.pad(t, [1, 1, 1, 1])
    if square:
        r = torch.maximum(torch.maximum(p[:, :, :, 0:w], p[:, :, :, 1:w + 1]), p[:, :, :, 2:w + 2])
        return torch.maximum(torch.maximum(r[:, :, 0:h], r[:, :, 1:h + 1]), r[:, :, 2:h + 2])
    r = torch.maximum(torch.maximum(p[:, :, 1:h + 1, 0:w], p[:, :, 1:h + 1, 2:w + 2]),
                      p[:, :, 1:h + 1, 1:w + 1])
    return torch.maximum(r, torch.maximum(p[:, :, 0:h, 1:w + 1], p[:, :, 2:h + 2, 1:w + 1]))


def _max5(t: torch.Tensor) -> torch.Tensor:
    """5 x 5 maximum of a map of values >= 0, as F.max_pool2d(t, 5, 1, 2) (the window
    always holds the pixel itself, so zero padding changes nothing), in shifted views: the
    pooling kernel keeps indices and runs on one thread, ten times slower."""
    h, w = t.shape[2], t.shape[3]
    p = F.pad(t, [2, 2, 2, 2])
    r = torch.maximum(torch.maximum(p[:, :, :, 0:w], p[:, :, :, 1:w + 1]), p[:, :, :, 2:w + 2])
    r = torch.maximum(torch.maximum(r, p[:, :, :, 3:w + 3]), p[:, :, :, 4:w + 4])
    c = torch.maximum(torch.maximum(r[:, :, 0:h], r[:, :, 1:h + 1]), r[:, :, 2:h + 2])
    return torch.maximum(torch.maximum(c, r[:, :, 3:h + 3]), r[:, :, 4:h + 4])


def net_width(w: int, h: int) -> int:
    """Width of the network's input for an image of w x h."""
    return net_size(h, w)[1]


def edge_factor(h: int, w: int) -> int:
    """Edges of large photos are found on a 2 x 2 (or 3 x 3) box-averaged copy: a pixel
    or so of precision for a quarter (a ninth) of the work. From 1800 on the 3 x 3 copy
    is still 600 pixels or more on its long side, above the network's working size, and
    the hold-out scenes were located as often as on the 2 x 2 copy."""
    side = max(h, w)
    return 1 if side < 1200 else (2 if side < 1800 else 3)


class Backbone(nn.Module):
    """Features at the edge resolution (the photo's size divided by edge_factor): image
    gradient, outline likelihood, cos 2t, sin 2t, and a plane whose first values record
    the factor and the photo's size (needed by the heads to return full-size fields)."""

    def __init__(self, net: OutlineNet):
        super().__init__()
        self.net = net
        self.distance_cap = DISTANCE_CAP

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        h, w = x.shape[2], x.shape[3]
        k = edge_factor(h, w)
        if k > 1:
            ph, pw = (k - h % k) % k, (k - w % k) % k
            if ph > 0 or pw > 0:
                x = torch.cat([x, x[:, :, -1:].expand(-1, -1, ph, -1)], 2)
                x = torch.cat([x, x[:, :, :, -1:].expand(-1, -1, -1, pw)], 3)
            box = x[:, :, 0::k, 0::k]
            for i in range(k):
                for j in range(k):
                    if i > 0 or j > 0:
                        box = box + x[:, :, i::k, j::k]
            x = box * (1.0 / (k * k))
        he, we = x.shape[2], x.shape[3]
        y = self.net(shrink(x))
        like = torch.sigmoid(y[:, 0:1])
        # The likelihood's local maximum (about 5 output pixels across): an edge counts
        # only where the likelihood comes near it, so of two parallel edges inside one
        # band (a bezel's outer and inner edge) the one on the band's crest wins.
        crest = _max5(like)
        # The distance in edge-resolution pixels: output pixels are 2 network pixels.
        to_edge = 2.0 * float(we) / float(net_width(we, he))
        distance = torch.clamp(y[:, 3:4], 0.0, self.distance_cap) * to_edge
        small = torch.cat([like, y[:, 1:3], crest, distance], 1)
        up = F.interpolate(small, size=[he, we], mode="bilinear", align_corners=False)
        gx, gy = _gradient(x)
        meta = torch.zeros_like(gx)
        if k > 1:  # large photos only, so the plane has room for three values
            meta.view(-1)[0] = float(k)
            meta.view(-1)[1] = float(h)
            meta.view(-1)[2] = float(w)
        else:
            meta.view(-1)[0] = 1.0
        return torch.cat([gx, gy, up[:, 0:3], meta, up[:, 3:5]], 1)


def _enlarge(t: torch.Tensor, k: int, dim: int) -> torch.Tensor:
    """Linear interpolation to k times the size (k = 2 or 3) along `dim` (2 or 3), pixel
    centres aligned as in F.interpolate(align_corners=False), edges repeated; the library's
    kernel for this runs on one thread. The k output phases of a source pixel lie at its
    centre (k = 3) and a quarter (k = 2) or a third (k = 3) of the way to each neighbour.
    Each phase is written straight into its strided place in the result: gathering the
    phases with cat and stack costs several times the arithmetic."""
    n = t.shape[dim]
    shape = list(t.shape)
    shape.insert(dim + 1, k)
    out = torch.empty(shape, dtype=t.dtype)
    if k == 2:
        near, far = 0.75 * t, 0.25 * t
    else:
        near, far = t * (2.0 / 3.0), t * (1.0 / 3.0)
        out.select(dim + 1, 1).copy_(t)
    first = out.select(dim + 1, 0)  # towards the previous pixel
    torch.add(near.narrow(dim, 1, n - 1), far.narrow(dim, 0, n - 1),
              out=first.narrow(dim, 1, n - 1))
    torch.add(near.narrow(dim, 0, 1), far.narrow(dim, 0, 1), out=first.narrow(dim, 0, 1))
    last = out.select(dim + 1, k - 1)  # towards the next pixel
    torch.add(near.narrow(dim, 0, n - 1), far.narrow(dim, 1, n - 1),
              out=last.narrow(dim, 0, n - 1))
    torch.add(near.narrow(dim, n - 1, 1), far.narrow(dim, n - 1, 1),
              out=last.narrow(dim, n - 1, 1))
    size = list(t.shape)
    size[dim] = n * k
    return out.reshape(size)


def _repeat(t: torch.Tensor, k: int) -> torch.Tensor:
    """Nearest-neighbour enlargement by k on both axes, one axis at a time: a single copy
    from the six-dimensional expanded view runs at half the speed."""
    n, c, h, w = t.shape
    x = t.view(n, c, h, w, 1).expand(n, c, h, w, k).reshape(n, c, h, w * k)
    return x.view(n, c, h, 1, w * k).expand(n, c, h, k, w * k).reshape(n, c, h * k, w * k)


def _photo_size(f: torch.Tensor) -> Tuple[int, int, int]:
    meta = f[0, 5].reshape(-1)
    k = int(meta[0].item())
    if k > 1:
        return k, int(meta[1].item()), int(meta[2].item())
    return 1, f.shape[2], f.shape[3]


def _thin(m: torch.Tensor, cx: torch.Tensor, cy: torch.Tensor) -> torch.Tensor:
    """Non-maximum suppression of m across the direction (cx, cy) quantised to 4 bins."""
    h, w = m.shape[2], m.shape[3]
    p = F.pad(m, [1, 1, 1, 1])
    ax, ay = torch.abs(cx), torch.abs(cy)
    along_x = ay <= 0.41421356 * ax
    along_y = ax <= 0.41421356 * ay
    diagonal = ~(along_x | along_y)
    same_sign = (cx * cy) > 0.0
    k0 = (m >= p[:, :, 1:1 + h, 2:2 + w]) & (m >= p[:, :, 1:1 + h, 0:0 + w]) & along_x
    k2 = (m >= p[:, :, 2:2 + h, 1:1 + w]) & (m >= p[:, :, 0:0 + h, 1:1 + w]) & along_y
    k1 = (m >= p[:, :, 2:2 + h, 2:2 + w]) & (m >= p[:, :, 0:0 + h, 0:0 + w]) & same_sign
    k3 = (m >= p[:, :, 2:2 + h, 0:0 + w]) & (m >= p[:, :, 0:0 + h, 2:2 + w]) & ~same_sign
    return k0 | k2 | ((k1 | k3) & diagonal)


class DistanceHead(nn.Module):
    """Thresholds are on the gradient of the 0..1 image, in grey levels per pixel / 255."""

    def __init__(self, high: float = 0.05, low: float = 0.025, faint: float = 0.012,
                 gate: float = 0.3, empty: float = 0.15, ridge: float = 0.35,
                 use_ridge: bool = True, crest: float = 0.6, reach: float = 3.0):
        super().__init__()
        self.reach = reach
        self.crest = crest
        self.high2 = (high * GRADIENT_SCALE) ** 2
        self.low2 = (low * GRADIENT_SCALE) ** 2
        self.faint2 = (faint * GRADIENT_SCALE) ** 2
        self.gate = gate
        self.empty = empty
        self.ridge = ridge
        self.use_ridge = use_ridge

    def forward(self, f: torch.Tensor) -> torch.Tensor:
        gx, gy, like = f[:, 0:1], f[:, 1:2], f[:, 2:3]
        mag2 = gx * gx + gy * gy
        thin = _thin(mag2, gx, gy)
        peak = float(like.max())
        if peak >= self.empty:
            # Edges count as outline when the likelihood nearby is high; the threshold
            # follows a weak map down so that faint outlines still keep their edges.
            # The gate is selective enough that faint edges may pass inside it: a page
            # on a light wall has sides barely darker than the wall.
            tau = min(self.gate, 0.5 * peak)
            crest = f[:, 6:7]
            near = (like >= tau) & (like >= self.crest * crest)
            near = _grow(_grow(near.to(torch.uint8), True), True) > 0
            if self.reach > 0.0:
                # Only edges the network places on the outline itself: within `reach`
                # edge-resolution pixels of where it predicts the outline to be.
                near = near & (f[:, 7:8] <= self.reach)
            keep = thin & (mag2 >= self.faint2) & near
            if self.use_ridge:
                # The likely band's centre line: the likelihood thinned across the band.
                # The band's normal is its direction t turned a quarter; with (c, s) =
                # (cos 2t, sin 2t), (-sin t, cos t) points the same way as (-s, 1 + c).
                c2, s2 = f[:, 3:4], f[:, 4:5]
                ridge = _thin(like, -s2, torch.sqrt(c2 * c2 + s2 * s2) + c2)
                keep = keep | (ridge & (like >= max(self.ridge, 0.5 * peak)))
        else:
            # Classical edges: double threshold, weak ones only next to strong ones.
            strong = (thin & (mag2 >= self.high2)).to(torch.uint8)
            keep = thin & (mag2 >= self.low2) & (_grow(_grow(strong, True), True) > 0)
        # The number of growth steps that do not yet reach a pixel is its distance to
        # the kept edges, in edge-resolution pixels; growth alternates square and cross
        # neighbourhoods (an octagonal approximation of Euclidean distance). Only
        # photo distances below 5 matter downstream; pixels further away get 6.
        k, h, w = _photo_size(f)
        steps = (5 + k - 1) // k - 1
        cur = keep.to(torch.uint8)
        acc = cur
        for i in range(1, steps + 1):
            cur = _grow(cur, i % 2 == 1)
            acc = acc + cur
        reach = acc.float()
        dist = torch.where(reach < 0.5, 6.0, (steps + 1.0 - reach) * float(k))
        if k == 2 or k == 3:
            dist = _enlarge(_enlarge(dist, k, 3), k, 2)[:, :, :h, :w]
        elif k > 3:
            dist = F.interpolate(dist, size=[dist.shape[2] * k, dist.shape[3] * k],
                                 mode="bilinear", align_corners=False)[:, :, :h, :w]
        # In place: each full-size temporary would cost an allocation and a pass of its own.
        return dist.clamp_(min=0.05).mul_(0.2).log_().neg_()


class AngleHead(nn.Module):
    """The line direction from the structure tensor of the image gradient (3 x 3 binomial
    window): precise wherever there is an edge. The predicted outline direction enters
    with the weight of a faint edge, so it decides only where the image has none (the
    centre line of a likely band drawn without an edge under it)."""

    def __init__(self, faint: float = 0.02):
        super().__init__()
        self.faint2 = (faint * GRADIENT_SCALE) ** 2

    def forward(self, f: torch.Tensor) -> torch.Tensor:
        gx, gy = f[:, 0:1], f[:, 1:2]
        c2, s2 = f[:, 3:4], f[:, 4:5]
        # Doubled angle of the line (the gradient's turned a quarter): (gy^2 - gx^2,
        # -2 gx gy), summed over the window.
        j = torch.cat([gy * gy - gx * gx, -2.0 * gx * gy], 1)
        j = _pad(j, 1)
        j = _pairs_y(_pairs_y(_pairs_x(_pairs_x(j)))) * 0.0625
        wn = self.faint2 / (torch.sqrt(c2 * c2 + s2 * s2) + 1e-6)
        t = torch.atan2(j[:, 1:2] + wn * s2, j[:, 0:1] + wn * c2)  # twice the line angle
        u = torch.remainder(t, 6.283185307179586) * (0.5 / 3.141592653589793)
        k, h, w = _photo_size(f)
        if k > 1:
            # Nearest neighbour: angles must not be averaged across the 0 / pi seam.
            u = _repeat(u, k)[:, :, :h, :w]
        return u
