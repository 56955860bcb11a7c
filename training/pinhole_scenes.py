"""Test scenes for the confidence and the board's proportions, in the layout of the shared
sets (photos and a manifest.json beside them):

- "pinhole": a board of render.py's kinds, a true rectangle of known width-to-height ratio,
  seen by a pinhole camera (square pixels, principal point at the photo's centre) of random
  focal length from a random pose; the manifest holds its corners (TL, TR, BR, BL), "ratio"
  and "focal" (pixels).
- "empty": the same backgrounds, clutter, lighting and degradations without a board
  ("corners": []); half of them carry a second layer of clutter (frames, rectangles, poles).
- "standard": render.render_scene's own scenes (homography jitter around the centre).

  /usr/bin/python3 training/pinhole_scenes.py --mode pinhole --count 200 --seed 11 --out DIR
"""
import argparse
import json
import math
import multiprocessing as mp
import os
import re

import cv2
import numpy as np

import make_dataset
import render

# Focal lengths in units of the photo's long side, log-uniform: from a wide phone lens
# (about 20 mm in 35 mm terms) to a short tele (about 70 mm).
FOCAL_RANGE = (0.55, 2.0)
# Pose: yaw and pitch of the board against the optical axis, roll about it (degrees).
MAX_YAW = 50.0
MAX_PITCH = 40.0
ROLL_SIGMA = 8.0


def _rotation(yaw, pitch, roll):
    cy, sy = math.cos(yaw), math.sin(yaw)
    cp, sp = math.cos(pitch), math.sin(pitch)
    cr, sr = math.cos(roll), math.sin(roll)
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rx = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
    rz = np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]])
    return rz @ ry @ rx


def pinhole_quad(rng, w_img, h_img, ratio):
    """Corners TL, TR, BR, BL (pixel centres at integers) of a ratio x 1 rectangle seen by a
    pinhole camera, and its focal length in pixels; (None, None) when no pose fits. Like
    render.place_quad, the photo's centre lies inside the board, every side well clear of
    the central 100 x 100 square."""
    long_side = max(w_img, h_img)
    principal = np.array([(w_img - 1) / 2.0, (h_img - 1) / 2.0])
    centre = np.array([w_img / 2.0, h_img / 2.0])
    for _ in range(300):
        f = long_side * math.exp(rng.uniform(math.log(FOCAL_RANGE[0]), math.log(FOCAL_RANGE[1])))
        rot = _rotation(math.radians(rng.uniform(-MAX_YAW, MAX_YAW)),
                        math.radians(rng.uniform(-MAX_PITCH, MAX_PITCH)),
                        math.radians(np.clip(rng.normal(0, ROLL_SIGMA), -25, 25)))
        board = np.array([[-ratio / 2, -0.5, 0], [ratio / 2, -0.5, 0], [ratio / 2, 0.5, 0],
                          [-ratio / 2, 0.5, 0]])
        # Distance such that the board, seen face on, would span a random share of the photo.
        frac = rng.uniform(0.35, 0.95)
        span = min(w_img / ratio, h_img)
        z = f / (frac * span)
        offset = rng.uniform(-0.2, 0.2, 2) * [ratio, 1.0]
        cam = board @ rot.T + np.array([offset[0], offset[1], z])
        if (cam[:, 2] < 0.1 * z).any():
            continue
        # The board's face must look at the camera.
        normal = rot @ np.array([0, 0, 1.0])
        if normal @ cam.mean(axis=0) >= 0:
            normal = -normal
        quad = principal + f * cam[:, :2] / cam[:, 2:3]
        if quad[:, 0].min() < 3 or quad[:, 1].min() < 3 or quad[:, 0].max() > w_img - 4 or \
                quad[:, 1].max() > h_img - 4:
            continue
        sides = [np.hypot(*(quad[(i + 1) % 4] - quad[i])) for i in range(4)]
        if min(sides) < 150:
            continue
        if not cv2.isContourConvex(quad.astype(np.float32)):
            continue
        if cv2.pointPolygonTest(quad.astype(np.float32), tuple(centre), False) <= 0:
            continue
        if min(render._side_distance(centre, quad[i], quad[(i + 1) % 4]) for i in range(4)) < 80:
            continue
        return quad, f
    return None, None


def _size(rng):
    w, h = render.SIZES[rng.integers(len(render.SIZES))]
    return (h, w) if rng.random() < 0.25 else (w, h)


def pinhole_scene(rng, pool):
    w, h = _size(rng)
    while True:
        board, kind = render.make_board(rng, pool)
        bh, bw = board.shape[:2]
        quad, f = pinhole_quad(rng, w, h, bw / bh)
        if quad is not None:
            break
    # The board image's outer pixel edges land on the outline (pixel centres at integers).
    return render.compose_scene(rng, pool, w, h, board, kind, quad, pixel_shift=0.5), {
        "kind": kind, "corners": quad.tolist(), "ratio": bw / bh, "focal": f}


class _OneItem:
    """A generator for render._clutter that makes it draw one item (its first draw is the
    item count) and is the given generator in everything else."""

    def __init__(self, rng):
        self._rng = rng
        self._first = True

    def integers(self, *args, **kwargs):
        if self._first:
            self._first = False
            return 1
        return self._rng.integers(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._rng, name)


def _encloses_centre(drawn):
    """Whether one drawn item holds the photo's centre in a closed shape: a filled one over
    it that reaches no border, or a loop around it."""
    h, w = drawn.shape
    cy, cx = h // 2, w // 2
    region = (drawn == drawn[cy, cx]).astype(np.uint8)
    mask = np.zeros((h + 2, w + 2), np.uint8)
    cv2.floodFill(region, mask, (cx, cy), 2, flags=4)
    filled = region == 2
    return not (filled[0].any() or filled[-1].any() or filled[:, 0].any() or filled[:, -1].any())


def _clutter_without_boards(img, rng, pool):
    """render._clutter's lines, poles, cables and text, with its rectangles kept off the
    photo's centre (one around it would be a board), and strokes of paint and the edges of
    large shapes that end in the picture (graffiti, a car, a poster's inner lines)."""
    h, w = img.shape[:2]
    centre = np.array([w / 2.0, h / 2.0])
    for _ in range(int(rng.integers(3, 20))):
        r = rng.random()
        c = render._rand_colour(rng)
        if r < 0.6:
            layer = img.copy()
            render._clutter(layer, _OneItem(rng), pool)
            drawn = (layer != img).any(axis=2)
            if not _encloses_centre(drawn):
                img[drawn] = layer[drawn]
        elif r < 0.7:  # a stroke of paint: a thick smooth curve
            pts = np.cumsum(rng.normal(0, 0.08, (6, 2)) * [w, h], axis=0) + \
                rng.uniform(0, 1, 2) * [w, h]
            t = np.linspace(0, 1, 80)
            curve = np.stack([np.interp(t, np.linspace(0, 1, 6), pts[:, i]) for i in (0, 1)], 1)
            cv2.polylines(img, [curve.astype(np.int32)], False, c, int(rng.integers(3, 25)),
                          cv2.LINE_AA)
        else:  # a large shape with straight edges, most of it beyond the picture
            cx, cy = rng.uniform(-0.3, 1.3, 2) * [w, h]
            if abs(cx - centre[0]) < 0.4 * w and abs(cy - centre[1]) < 0.4 * h:
                cx += math.copysign(0.6 * w, cx - centre[0])
            box = cv2.boxPoints(((cx, cy), tuple(rng.uniform(0.4, 1.2, 2) * [w, h]),
                                 rng.normal(0, 10))).astype(np.int32)
            cv2.fillConvexPoly(img, box, c, cv2.LINE_AA)


def empty_scene(rng, pool):
    w, h = _size(rng)
    # render._background's own clutter may draw a rectangle around the centre: swapped for
    # clutter that holds no board.
    original = render._clutter
    render._clutter = lambda img, rng, pool: None
    try:
        img = render._background(rng, pool, w, h)
    finally:
        render._clutter = original
    _clutter_without_boards(img, rng, pool)
    return render._degrade(render._lighting(img, rng), rng), {"kind": "none", "corners": []}


def standard_scene(rng, pool):
    photo, quad, kind = render.render_scene(rng, pool)
    return photo, {"kind": kind, "corners": quad.tolist()}


MODES = {"pinhole": pinhole_scene, "empty": empty_scene, "standard": standard_scene}


# Background photographs that show a board themselves (calibration chessboards, a sudoku, a
# page, cards, a licence plate, boxes, sheets of text) would be boards in the scenes without one.
_HOLDS_A_BOARD = re.compile(r"^(left|right)[0-9]*\.|board|sudoku|page|card|licenseplate|text|"
                            r"notes|templ|tmpl|box|digits", re.I)


def _init(mode):
    global POOL
    cv2.setNumThreads(1)
    import backgrounds
    files = backgrounds.background_files()
    if mode == "empty":
        files = [f for f in files if not _HOLDS_A_BOARD.search(os.path.basename(f))]
    POOL = backgrounds.BackgroundPool(files)


def _sample(args):
    mode, seed, out_dir, index = args
    photo, entry = MODES[mode](np.random.default_rng(seed), POOL)
    return make_dataset.write_holdout_photo(out_dir, "%s-%03d.jpg" % (mode, index), photo,
                                            **entry)


def write_set(mode, count, seed, out_dir, jobs):
    os.makedirs(out_dir, exist_ok=True)
    # Seeds apart from make_dataset.py's (seed * 1000003) and from one mode to another.
    base = seed * 1000033 + 7919 * list(MODES).index(mode)
    with mp.Pool(jobs, initializer=_init, initargs=(mode,)) as pool:
        manifest = pool.map(_sample, [(mode, base + i, out_dir, i) for i in range(count)],
                            chunksize=1)
    with open(os.path.join(out_dir, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def ensure_set(work, name, mode, count, seed, jobs):
    """The folder work/<name>-<mode>-<seed>, rendered by write_set unless a finished set (its
    manifest written last) is there already."""
    folder = os.path.join(work, "%s-%s-%d" % (name, mode, seed))
    if not os.path.exists(os.path.join(folder, "manifest.json")):
        print("rendering", count, mode, "scenes into", folder, flush=True)
        write_set(mode, count, seed, folder, jobs)
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mode", choices=sorted(MODES), required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    write_set(args.mode, args.count, args.seed, args.out, args.jobs)


if __name__ == "__main__":
    main()
