"""Renders the training scenes (and a hold-out set of full-size photos) in parallel.

Training shards hold, per scene, what the backbone's network sees (the pipeline's grey
image, shrunk to the network size) and the exact targets at that size: distance to the
nearest outline side (0.1 px steps, capped at 25.5) and that side's angle (pi / 256 steps).
"""
import argparse
import json
import multiprocessing as mp
import os

import cv2
import numpy as np


def _worker_init(scenes):
    global POOL, SCENES
    SCENES = scenes
    import torch
    torch.set_num_threads(1)
    cv2.setNumThreads(1)
    import backgrounds
    POOL = backgrounds.BackgroundPool()


def _scene(rng):
    import render
    fn = render.render_extended_scene if SCENES == "extended" else render.render_scene
    return fn(rng, POOL)


def _train_sample(seed):
    import torch
    import enhance
    import model
    import render
    rng = np.random.default_rng(seed)
    photo, quad, kind = _scene(rng)
    grey = enhance.detector_grey(photo)
    x = torch.from_numpy(grey.astype(np.float32) / 255.0)[None, None]
    small = model.shrink(x)[0, 0].numpy()
    h, w = small.shape
    scale = w / grey.shape[1]
    dist, angle = render.outline_fields(quad, w, h, scale)
    return (np.clip(small * 255 + 0.5, 0, 255).astype(np.uint8),
            np.clip(dist * 10 + 0.5, 0, 255).astype(np.uint8),
            (np.floor(angle / np.pi * 256) % 256).astype(np.uint8), kind)


def write_holdout_photo(out_dir, name, photo, **entry):
    """Writes a hold-out photo into out_dir (JPEG, quality 95) and returns its manifest
    entry: the file, its size and what `entry` adds (kind, corners, ...)."""
    cv2.imwrite(os.path.join(out_dir, name), photo, [cv2.IMWRITE_JPEG_QUALITY, 95])
    return dict({"file": name, "size": [photo.shape[1], photo.shape[0]]}, **entry)


def _holdout_sample(args):
    seed, out_dir, index = args
    rng = np.random.default_rng(seed)
    photo, quad, kind = _scene(rng)
    return write_holdout_photo(out_dir, "%03d.jpg" % index, photo, kind=kind,
                               corners=quad.tolist())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=4000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--holdout", type=int, default=0, help="full-size photos to write instead")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--scenes", choices=("ordinary", "extended"), default="ordinary",
                    help="ordinary: render_scene, the scenes of the first passes; extended: "
                    "render_extended_scene, desk scenes seen by a phone among them")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    base = args.seed * 1000003
    with mp.Pool(args.jobs, initializer=_worker_init, initargs=(args.scenes,)) as pool:
        if args.holdout:
            jobs = [(base + i, args.out, i) for i in range(args.holdout)]
            manifest = pool.map(_holdout_sample, jobs, chunksize=1)
            with open(os.path.join(args.out, "manifest.json"), "w") as f:
                json.dump(manifest, f, indent=1)
            return
        shapes = {}
        for i, (g, d, a, kind) in enumerate(pool.imap(_train_sample,
                                                      range(base, base + args.count), 4)):
            shapes.setdefault(g.shape, []).append((g, d, a))
            if (i + 1) % 500 == 0:
                print("rendered", i + 1, flush=True)
    for (h, w), items in sorted(shapes.items()):
        g, d, a = (np.stack(v) for v in zip(*items))
        np.savez(os.path.join(args.out, "shard_%dx%d.npz" % (h, w)), grey=g, dist=d, angle=a)
        print("shard", h, w, len(items))


if __name__ == "__main__":
    main()
