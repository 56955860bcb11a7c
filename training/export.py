"""Writes backbone.pt, df_head.pt and angle_head.pt from a trained outline network."""
import argparse
import os

import torch

import model


def build(checkpoint, **head_options):
    state = torch.load(checkpoint, map_location="cpu")
    net = model.OutlineNet(model.widths_of(state))
    net.load_state_dict(state)
    net.eval()
    backbone = model.Backbone(net).eval()
    df_head = model.DistanceHead(**head_options).eval()
    angle_head = model.AngleHead().eval()
    # Freezing folds the batch norms into the convolutions.
    return [torch.jit.freeze(torch.jit.script(m)) for m in (backbone, df_head, angle_head)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    torch.set_num_threads(1)
    for m, name in zip(build(args.checkpoint), ("backbone.pt", "df_head.pt", "angle_head.pt")):
        m.save(os.path.join(args.out, name))
    # The contract: any size from 1 x 1 up, [1, 1, H, W] float32 from each head, finite.
    b, d, a = (torch.jit.load(os.path.join(args.out, n))
               for n in ("backbone.pt", "df_head.pt", "angle_head.pt"))
    with torch.no_grad():
        for h, w in ((1, 1), (2, 5), (17, 3), (480, 640)):
            f = b(torch.rand(1, 1, h, w))
            for out in (d(f), a(f)):
                assert out.shape == (1, 1, h, w) and out.dtype == torch.float32
                assert bool(torch.isfinite(out).all())
    print("wrote", args.out)


if __name__ == "__main__":
    main()
