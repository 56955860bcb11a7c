"""Trains the outline network on the rendered shards with a fixed seed."""
import argparse
import glob
import math
import os
import time

import numpy as np
import torch
import torch.nn.functional as F

import model

SIGMA = 0.8  # width of the outline band target, in output pixels (--sigma)
EDGE_STEP = 0.05  # a grey step per pixel (of 0..1) that counts as a clear edge


def load_shards(folders):
    shards = []
    for f in sorted(f for d in folders for f in glob.glob(os.path.join(d, "shard_*.npz"))):
        z = np.load(f)
        shards.append((torch.from_numpy(z["grey"]), torch.from_numpy(z["dist"]),
                       torch.from_numpy(z["angle"])))
    return shards


def batch(shards, rng, size):
    counts = np.array([len(s[0]) for s in shards], np.float64)
    k = rng.choice(len(shards), p=counts / counts.sum())
    g, d, a = shards[k]
    idx = torch.from_numpy(rng.choice(len(g), size=min(size, len(g)), replace=False))
    x = g[idx].float()[:, None] / 255.0
    dist = d[idx].float()[:, None] / 10.0
    ang = a[idx].float()[:, None] * (math.pi / 256.0)
    # Mirror images: a flip on one axis turns a line angle t into pi - t.
    if rng.random() < 0.5:
        x, dist, ang = x.flip(3), dist.flip(3), (math.pi - ang) % math.pi
    if rng.random() < 0.3:
        x, dist, ang = x.flip(2), dist.flip(2), (math.pi - ang) % math.pi
    # Mild contrast and brightness changes on top of the pipeline's normalisation.
    gain = torch.from_numpy(rng.uniform(0.8, 1.2, (len(x), 1, 1, 1))).float()
    off = torch.from_numpy(rng.uniform(-0.08, 0.08, (len(x), 1, 1, 1))).float()
    x = torch.clamp((x - 0.5) * gain + 0.5 + off, 0.0, 1.0)
    return x, dist, ang


def half(dist, ang):
    """Targets at the network's output size (half the input): a half-size pixel covers
    2 x 2 input pixels; distances shrink by 2."""
    h, w = (dist.shape[2] + 1) // 2, (dist.shape[3] + 1) // 2
    d = F.pad(dist, [0, dist.shape[3] % 2, 0, dist.shape[2] % 2], mode="replicate")
    d = F.avg_pool2d(d, 2) * 0.5
    return d[:, :, :h, :w], ang[:, :, ::2, ::2]


def edge_strength(x):
    """How clearly each output pixel holds an image edge, 0 (flat) to 1 (a step of
    EDGE_STEP or more per pixel): Sobel magnitude of the 0..1 input, the strongest of
    the 2 x 2 input pixels an output pixel covers."""
    k = torch.tensor([[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]) / 8.0
    p = F.pad(x, [1, 1, 1, 1], mode="replicate")
    gx = F.conv2d(p, k.view(1, 1, 3, 3))
    gy = F.conv2d(p, k.t().reshape(1, 1, 3, 3))
    m = torch.sqrt(gx * gx + gy * gy)
    m = F.pad(m, [0, m.shape[3] % 2, 0, m.shape[2] % 2], mode="replicate")
    return torch.clamp(F.max_pool2d(m, 2) / EDGE_STEP, max=1.0)


def losses(y, dist, ang, sigma=SIGMA, x=None, edge_weight=0.0):
    dist, ang = half(dist, ang)
    # The distance to the outline, in output pixels, capped: L1, weighted towards the
    # outline where its precision decides which edge is kept.
    capped = torch.clamp(dist, max=model.DISTANCE_CAP)
    weight = 1.0 + 4.0 * (dist < 2.0).float()
    regress = (torch.abs(y[:, 3:4] - capped) * weight).mean()
    target = torch.exp(-dist * dist / (2 * sigma * sigma))
    bce_weight = 1.0 + 9.0 * target
    if edge_weight > 0.0:
        # Edges off the outline (poles, a poster's inner edges, the bezel's inner edge,
        # clutter lines) are what leaks through the gate and outranks a board's side; flat
        # background is easy. Weigh the off-outline pixels by how clear an edge they hold.
        bce_weight = bce_weight + edge_weight * (1.0 - target) * edge_strength(x)
    bce = F.binary_cross_entropy_with_logits(y[:, 0:1], target, weight=bce_weight)
    mask = (dist < 3.0).float()
    err = (y[:, 1:2] - torch.cos(2 * ang)) ** 2 + (y[:, 2:3] - torch.sin(2 * ang)) ** 2
    angle = (err * mask).sum() / mask.sum().clamp(min=1.0)
    return bce, angle, regress


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True, nargs="+", help="one or more shard folders")
    ap.add_argument("--out", required=True, help="checkpoint file")
    ap.add_argument("--steps", type=int, default=3000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--sigma", type=float, default=SIGMA)
    ap.add_argument("--distance-weight", type=float, default=1.0)
    ap.add_argument("--edge-weight", type=float, default=0.0,
                    help="extra cross-entropy weight of clear image edges off the outline")
    ap.add_argument("--init", help="checkpoint to continue from")
    ap.add_argument("--widths", type=int, nargs=4, default=model.WIDTHS,
                    help="channels of the four resolution levels")
    ap.add_argument("--save-every", type=int, default=500,
                    help="steps between saved checkpoints (and resume points)")
    ap.add_argument("--frozen-norm", action="store_true",
                    help="batch norms keep their statistics (use them, do not update them): "
                    "for training from a checkpoint rebuilt by recover.py")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    shards = load_shards(args.data)
    print("scenes", sum(len(s[0]) for s in shards), flush=True)
    net = model.OutlineNet(args.widths)
    if args.init:
        net.load_state_dict(torch.load(args.init, map_location="cpu"))
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=0.05)
    # A killed pass goes on from its last saved step with the same weights as an unbroken
    # one: the optimiser, the schedule and both random generators are saved with the net.
    resume = args.out + ".resume"
    first = 1
    run = np.zeros(3)
    if os.path.exists(resume):
        saved = torch.load(resume, map_location="cpu")
        net.load_state_dict(saved["net"])
        opt.load_state_dict(saved["opt"])
        sched.load_state_dict(saved["sched"])
        rng.bit_generator.state = saved["rng"]
        torch.set_rng_state(saved["torch_rng"])
        run = saved["run"]
        first = saved["step"] + 1
        print("resumed at step", first, flush=True)
    net.train()
    if args.frozen_norm:
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.eval()
    t0 = time.time()
    for step in range(first, args.steps + 1):
        x, dist, ang = batch(shards, rng, args.batch)
        bce, angle, regress = losses(net(x), dist, ang, args.sigma, x, args.edge_weight)
        loss = bce + 0.5 * angle + args.distance_weight * regress
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        run = 0.98 * run + 0.02 * np.array([bce.item(), angle.item(), regress.item()])
        if step % 50 == 0:
            print("step %d bce %.4f angle %.4f distance %.4f  %.0f s" %
                  (step, run[0], run[1], run[2], time.time() - t0), flush=True)
        if step % args.save_every == 0 or step == args.steps:
            torch.save(net.state_dict(), args.out)
            if step < args.steps:
                torch.save({"net": net.state_dict(), "opt": opt.state_dict(),
                            "sched": sched.state_dict(), "rng": rng.bit_generator.state,
                            "torch_rng": torch.get_rng_state(), "run": run, "step": step},
                           resume + ".tmp")
                os.replace(resume + ".tmp", resume)
    for f in (resume, resume + ".tmp"):
        if os.path.exists(f):
            os.remove(f)
    print("trained in %.0f s" % (time.time() - t0))


if __name__ == "__main__":
    main()
