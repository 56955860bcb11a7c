"""Times the three exported networks on a 1920 x 1080 grey photo against the
enhancement's dominant step, a 163-tap separable Gaussian on a float32 plane of the same
size, interleaved in one run so that machine load affects both alike."""
import argparse
import os
import time

import cv2
import numpy as np
import torch

import enhance


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", required=True)
    ap.add_argument("--photo", help="a photo to time on (default: a rendered scene)")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    cv2.setNumThreads(args.threads)
    nets = [torch.jit.load(os.path.join(args.models, n)).eval()
            for n in ("backbone.pt", "df_head.pt", "angle_head.pt")]
    if args.photo:
        photo = cv2.resize(cv2.imread(args.photo), (1920, 1080))
    else:
        import backgrounds
        import render
        photo, _, _ = render.render_scene(np.random.default_rng(7), backgrounds.BackgroundPool(),
                                          (1920, 1080))
    grey = enhance.detector_grey(photo)
    x = torch.from_numpy(grey.astype(np.float32) / 255.0)[None, None].clone()
    plane = photo.astype(np.float32).mean(axis=2)
    k = cv2.getGaussianKernel(163, 25.0, cv2.CV_64F)
    t_net, t_sep, t_enh = [], [], []
    with torch.no_grad():
        for i in range(args.repeat + 1):
            t = time.perf_counter()
            f = nets[0](x)
            nets[1](f)
            nets[2](f)
            t1 = time.perf_counter()
            cv2.sepFilter2D(plane, -1, k, k, borderType=cv2.BORDER_REFLECT_101)
            t2 = time.perf_counter()
            enhance.enhance_image(photo)
            t3 = time.perf_counter()
            if i:
                t_net.append(t1 - t)
                t_sep.append(t2 - t1)
                t_enh.append(t3 - t2)
    n, s, e = (1000 * float(np.median(v)) for v in (t_net, t_sep, t_enh))
    print("threads %d: networks %.1f ms, 163-tap sepFilter2D %.1f ms (ratio %.2f), "
          "whole enhancement in Python %.1f ms (ratio %.2f)" % (args.threads, n, s, n / s, e,
                                                                  n / e))


if __name__ == "__main__":
    main()
