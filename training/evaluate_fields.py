"""Field-level figures of a model directory on a folder of photos with a manifest
(file, corners TL TR BR BL): how much of the predicted line neighbourhood (distance <= 2,
the pixels that keep an orientation) lies on the true outline, how much of the true
outline it covers, and how far off the predicted angle is there."""
import argparse
import json
import os

import cv2
import numpy as np
import torch

import enhance
import render


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--limit", type=int, default=0)
    args = ap.parse_args()
    torch.set_num_threads(6)
    nets = [torch.jit.load(os.path.join(args.models, n)).eval()
            for n in ("backbone.pt", "df_head.pt", "angle_head.pt")]
    manifest = json.load(open(os.path.join(args.data, "manifest.json")))
    if args.limit:
        manifest = manifest[:args.limit]
    rows = []
    for item in manifest:
        photo = cv2.imread(os.path.join(args.data, item["file"]))
        h, w = photo.shape[:2]
        grey = enhance.detector_grey(photo)
        x = torch.from_numpy(grey.astype(np.float32) / 255.0)[None, None].clone()
        with torch.no_grad():
            f = nets[0](x)
            dist = (5 * torch.exp(-nets[1](f)))[0, 0].numpy()
            ang = (np.pi * nets[2](f))[0, 0].numpy()
        true_d, true_a = render.outline_fields(np.array(item["corners"]), w, h, 1.0)
        pred = dist <= 2.0
        on = true_d <= 3.0
        precision = (pred & on).sum() / max(pred.sum(), 1)
        recall = ((dist <= 1.0) & (true_d <= 1.0)).sum() / max((true_d <= 1.0).sum(), 1)
        gap = np.abs(ang - true_a) % np.pi
        gap = np.minimum(gap, np.pi - gap)[pred & on]
        rows.append((precision, recall, np.degrees(np.median(gap)) if gap.size else 90.0))
        print("%-12s precision %.2f recall %.2f angle %.1f deg" % ((item["file"],) + rows[-1]),
              flush=True)
    r = np.array(rows)
    print("mean: precision %.3f recall %.3f median angle gap %.2f deg over %d photos"
          % (r[:, 0].mean(), r[:, 1].mean(), np.median(r[:, 2]), len(r)))


if __name__ == "__main__":
    main()
