"""Fits the weights of vistrel::outline_confidence on the rendered calibration photos.

Renders (once, into --work) the calibration sets of calibrate_confidence.py, locates the
board in each photo and measures the evidence for its outline with
build/vistrel-outline-evidence (the locator's float corners, vistrel-locate's settings),
and fits:
  1. the two overshoot weights of the side score, support - a * same-edge overshoot -
     b * other overshoot, on a grid: the pair that loses the fewest located boards (IoU
     >= 0.90 with the truth) at thresholds leaving 1, 1.5, 2.5 and 4 % of the board-less
     photos with a board (the mean of the four counts; photos without an outline count as
     rejected);
  2. a logistic regression (L2, on standardised features) of "located board" against every
     other outline (board-less photos, and outlines off the true board) on three features:
     the mean side score, and the alignment and sign agreement of the sides, each side
     counted by its support.
Prints the weights and the calibration figures; --write puts them into
vistrel/src/board_locator/confidence_weights.h. Rebuild, then run calibrate_confidence.py
--write for the threshold and the pictures.

  /usr/bin/python3 training/fit_confidence.py [--write]
"""
import argparse
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate_confidence  # noqa: E402
import locate_runs  # noqa: E402
import pinhole_scenes  # noqa: E402

EVIDENCE = os.path.join(locate_runs.ROOT, "build", "vistrel-outline-evidence")
MODELS = os.path.join(locate_runs.ROOT, "build", "models")
WEIGHTS = os.path.join(locate_runs.ROOT, "vistrel", "src", "board_locator",
                       "confidence_weights.h")
SAME_EDGE_GRID = [1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 2.5]
OTHER_EDGE_GRID = [0.0, 0.25, 0.5, 0.75, 1.0]
EMPTY_SHARES = [0.01, 0.015, 0.025, 0.04]
L2 = 1.0


def measure(folder, jobs, evidence=EVIDENCE, models=MODELS):
    """Per photo of the folder's manifest: {"board", "iou", and the evidence's per-side
    arrays}, or None when the locator gave no outline."""
    with open(os.path.join(folder, "manifest.json")) as f:
        manifest = json.load(f)
    photos = [os.path.join(folder, e["file"]) for e in manifest]

    def run(chunk):
        out = subprocess.run([evidence, "--models", models, *chunk], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, check=False)
        if out.returncode not in (0, 1):
            raise RuntimeError("vistrel-outline-evidence failed: " + out.stderr)
        return out.stdout

    with ThreadPoolExecutor(jobs) as pool:
        outputs = list(pool.map(run, [photos[i::jobs] for i in range(jobs)]))
    lines = {}
    for text in outputs:
        for line in text.splitlines():
            obj = json.loads(line)
            lines[os.path.basename(obj["file"])] = obj
    rows = []
    for e in manifest:
        obj = lines.get(e["file"], {})
        truth = e.get("corners") or []
        if "error" in obj:
            raise RuntimeError("%s: %s" % (obj["file"], obj["error"]))
        outline = obj.get("corners") or None
        row = {"board": bool(truth), "outline": outline is not None}
        if outline is not None:
            row["iou"] = locate_runs.quad_iou(outline, truth) if truth else 0.0
            for key in ("side_support", "overshoot", "same_edge_overshoot", "alignment",
                        "sign_agreement"):
                row[key] = np.asarray(obj[key], np.float64)
        rows.append(row)
    return rows


def side_scores(rows, same_weight, other_weight):
    """Mean side score of every outline."""
    return np.array([np.maximum(0.0, r["side_support"] - same_weight * r["same_edge_overshoot"]
                                - other_weight * (r["overshoot"] - r["same_edge_overshoot"]))
                     .mean() for r in rows])


def features(rows, same_weight, other_weight):
    score = side_scores(rows, same_weight, other_weight)
    out = []
    for s, r in zip(score, rows):
        support = r["side_support"].sum()
        weigh = (lambda v: float((v * r["side_support"]).sum() / support)) if support > 0 else \
            (lambda v: 0.0)
        out.append([s, weigh(r["alignment"]), weigh(r["sign_agreement"])])
    return np.array(out)


def located_lost(pos_scores, empty_scores, n_empty, share):
    """Located boards below the threshold that leaves `share` of the board-less photos with a
    board (photos without an outline below every threshold)."""
    ranked = np.sort(np.concatenate([empty_scores, np.full(n_empty - len(empty_scores),
                                                           -np.inf)]))[::-1]
    threshold = ranked[int(np.floor(share * n_empty + 1e-9))]
    return int((pos_scores <= threshold).sum())


def fit_logistic(x, y, l2=L2):
    """Weights (bias last) of an L2-regularised logistic regression, by Newton's method."""
    xb = np.hstack([x, np.ones((len(x), 1))])
    w = np.zeros(xb.shape[1])
    penalty = l2 * np.eye(len(w))
    penalty[-1, -1] = 0.0
    for _ in range(100):
        p = 1.0 / (1.0 + np.exp(-xb @ w))
        gradient = xb.T @ (p - y) + penalty @ w
        hessian = (xb * (p * (1.0 - p))[:, None]).T @ xb + penalty
        change = np.linalg.solve(hessian, gradient)
        w -= change
        if np.abs(change).max() < 1e-10:
            break
    return w


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", default="/tmp/vistrel-confidence")
    ap.add_argument("--evidence", default=EVIDENCE)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--write", action="store_true", help="write the weights into " + WEIGHTS)
    args = ap.parse_args()

    rows = []
    for mode, count, seed in calibrate_confidence.SETS:
        folder = pinhole_scenes.ensure_set(args.work, "calibration", mode, count, seed, args.jobs)
        rows += measure(folder, args.jobs, args.evidence, args.models)
    outlines = [r for r in rows if r["outline"]]
    is_pos = np.array([r["board"] and r["iou"] >= locate_runs.LOCATED_IOU for r in outlines])
    is_empty = np.array([not r["board"] for r in outlines])
    n_empty = sum(not r["board"] for r in rows)
    n_boards = len(rows) - n_empty
    print("photos with a board: %d, located %d; outlines on %d of %d photos without one"
          % (n_boards, is_pos.sum(), is_empty.sum(), n_empty))

    def lost(scores):
        return np.mean([located_lost(scores[is_pos], scores[is_empty], n_empty, s)
                        for s in EMPTY_SHARES])

    grid = [(lost(side_scores(outlines, a, b)), a, b) for a in SAME_EDGE_GRID
            for b in OTHER_EDGE_GRID]
    best, same_weight, other_weight = min(grid, key=lambda g: (g[0], g[1], g[2]))
    print("overshoot weights: same edge %.2f, other edges %.2f (mean located lost %.2f; "
          "with both 1, as a plain overshoot: %.2f)"
          % (same_weight, other_weight, best,
             [g[0] for g in grid if g[1] == 1.0 and g[2] == 1.0][0]))

    x = features(outlines, same_weight, other_weight)
    mean, spread = x.mean(0), x.std(0) + 1e-12
    w = fit_logistic((x - mean) / spread, is_pos.astype(np.float64))
    raw = w[:-1] / spread
    bias = w[-1] - (mean * raw).sum()
    z = x @ raw + bias
    print("logistic: bias %.4f, side score %.4f, alignment %.4f, sign agreement %.4f"
          % (bias, raw[0], raw[1], raw[2]))
    print("located lost, mean over board-less shares %s: side score alone %.2f, logistic %.2f"
          % (EMPTY_SHARES, lost(x[:, 0]), lost(z)))
    if args.write:
        with open(WEIGHTS) as f:
            text = f.read()
        for name, value in (("kSameEdgeOvershootWeight", same_weight),
                            ("kOtherEdgeOvershootWeight", other_weight),
                            ("kConfidenceBias", bias), ("kConfidenceSideScore", raw[0]),
                            ("kConfidenceAlignment", raw[1]),
                            ("kConfidenceSignAgreement", raw[2])):
            text = re.sub(r"(constexpr double %s = )[-0-9.e]+;" % name,
                          lambda m: "%s%.4f;" % (m.group(1), value), text)
        with open(WEIGHTS, "w") as f:
            f.write(text)
        print("wrote", WEIGHTS, "(rebuild, then run calibrate_confidence.py --write)")


if __name__ == "__main__":
    main()
