"""Writes unseen full-size photos of the training renderer at phone sizes, or without a board.

Measures the locator's working size and the detector's validation mode on scenes larger than
the renderer's own sizes (4032 x 3024, 3024 x 4032 and 3840 x 2160 in turn), and on photos of
the renderer's backgrounds and lighting with no board at all (--no-board, the renderer's own
sizes). Writes NNN.jpg and, for scenes with a board, manifest.json ([{"file", "corners": [TL,
TR, BR, BL]}]) as make_dataset.py --holdout does.

    /usr/bin/python3 training/make_phone_holdout.py --count 60 --seed 101 --out DIR
    /usr/bin/python3 training/make_phone_holdout.py --no-board --count 80 --seed 102 --out DIR
"""
import argparse
import json
import multiprocessing as mp
import os

import numpy as np

import make_dataset

PHONE_SIZES = [(4032, 3024), (3024, 4032), (3840, 2160)]


def _sample(args):
    seed, out_dir, index, no_board = args
    import render
    rng = np.random.default_rng(seed)
    name = "%03d.jpg" % index
    if no_board:
        w, h = render.SIZES[rng.integers(len(render.SIZES))]
        photo = render._lighting(render._background(rng, make_dataset.POOL, w, h), rng)
        make_dataset.write_holdout_photo(out_dir, name, photo)
        return None
    size = PHONE_SIZES[index % len(PHONE_SIZES)]
    photo, quad, kind = render.render_scene(rng, make_dataset.POOL, size=size)
    return make_dataset.write_holdout_photo(out_dir, name, photo, kind=kind,
                                            corners=quad.tolist())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=60)
    ap.add_argument("--seed", type=int, default=101)
    ap.add_argument("--no-board", action="store_true", help="backgrounds only")
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    base = args.seed * 1000003
    jobs = [(base + i, args.out, i, args.no_board) for i in range(args.count)]
    # The scenes are drawn here by render_scene itself; the workers only need the pool.
    with mp.Pool(args.jobs, initializer=make_dataset._worker_init, initargs=("ordinary",)) as pool:
        manifest = pool.map(_sample, jobs, chunksize=1)
    if not args.no_board:
        with open(os.path.join(args.out, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
