"""Chooses vistrel-locate's default --min-confidence and draws how the confidence separates
boards from what is not one.

Renders (once, into --work) rendered photos with a board (render.py's scenes and boards seen
by a pinhole camera) and without one (pinhole_scenes.py), runs the current
build/vistrel-locate over them with --min-confidence 0 and takes the lowest threshold that
leaves at most --max-empty-found of the photos without a board with a board found. Writes
docs/images/confidence-pr.png and docs/images/confidence-histogram.png and prints the
threshold; --write puts it into tools/vistrel_locate/confidence_threshold.h (rebuild after).

  /usr/bin/python3 training/calibrate_confidence.py [--write]
"""
import argparse
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import locate_runs  # noqa: E402
import pinhole_scenes  # noqa: E402

# The calibration sets: (mode, photos, seed). The evaluation's hold-outs use other seeds.
SETS = [("standard", 200, 12), ("pinhole", 200, 11), ("empty", 300, 13), ("empty", 300, 14),
        ("empty", 300, 15), ("empty", 300, 16)]
HEADER = os.path.join(locate_runs.ROOT, "tools", "vistrel_locate", "confidence_threshold.h")


def choose_threshold(empty_conf, max_share):
    """The lowest threshold (4 decimals, as vistrel-locate rounds) at which the share of
    board-less photos whose outline has at least that confidence is at most max_share."""
    conf = np.sort(np.asarray(empty_conf, np.float64))[::-1]
    allowed = int(np.floor(max_share * len(empty_conf) + 1e-9))
    if allowed >= len(conf):
        return 0.0
    # Just above the (allowed + 1)-th highest confidence.
    return float(np.round(conf[allowed] + 1e-4, 4))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", default="/tmp/vistrel-confidence")
    ap.add_argument("--locate", default=locate_runs.LOCATE)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--max-empty-found", type=float, default=0.015,
                    help="share of board-less photos allowed a board (default 0.015)")
    ap.add_argument("--images", default=os.path.join(locate_runs.ROOT, "docs", "images"))
    ap.add_argument("--write", action="store_true", help="write the threshold into " + HEADER)
    args = ap.parse_args()

    rows = []
    for mode, count, seed in SETS:
        folder = pinhole_scenes.ensure_set(args.work, "calibration", mode, count, seed, args.jobs)
        manifest, results = locate_runs.run_locate(folder, args.jobs, ["--min-confidence", "0"],
                                                   args.locate)
        rows += locate_runs.records(manifest, results)

    located = [r["confidence"] for r in rows if r["board"] and r["iou"] >= locate_runs.LOCATED_IOU]
    wrong = [r["confidence"] for r in rows if r["board"] and r["outline"] and
             r["iou"] < locate_runs.LOCATED_IOU]
    empty = [r["confidence"] for r in rows if not r["board"] and r["outline"]]
    n_boards = sum(r["board"] for r in rows)
    n_empty = sum(not r["board"] for r in rows)
    t = choose_threshold(empty + [0.0] * (n_empty - len(empty)), args.max_empty_found)
    lost = sum(c < t for c in located)
    print("photos with a board: %d, located %d; outlines on %d of %d photos without one"
          % (n_boards, len(located), len(empty), n_empty))
    print("at %.4f: without a board found %d of %d (%.1f %%); located lost %d (%.1f points); "
          "wrong outlines rejected %d of %d"
          % (t, sum(c >= t for c in empty), n_empty, 100.0 * sum(c >= t for c in empty) / n_empty,
             lost, 100.0 * lost / n_boards, sum(c < t for c in wrong), len(wrong)))
    draw(located, wrong, empty, t, args.images)
    if args.write:
        with open(HEADER) as f:
            text = f.read()
        text = re.sub(r"kDefaultMinConfidence = [0-9.]+;", "kDefaultMinConfidence = %.4g;" % t,
                      text)
        with open(HEADER, "w") as f:
            f.write(text)
        print("wrote", HEADER)
    print("kDefaultMinConfidence = %.4g" % t)


def draw(located, wrong, empty, threshold, folder):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(folder, exist_ok=True)
    pos = np.asarray(located)
    neg = np.asarray(wrong + empty)
    ts = np.unique(np.concatenate([pos, neg, [0.0, 1.0]]))
    precision, recall = [], []
    for t in ts:
        tp, fp = (pos >= t).sum(), (neg >= t).sum()
        if tp + fp == 0:
            continue
        precision.append(tp / (tp + fp))
        recall.append(tp / max(len(pos), 1))
    fig, ax = plt.subplots(figsize=(5.5, 4.2), dpi=110)
    ax.plot(recall, precision, color="tab:blue")
    tp, fp = (pos >= threshold).sum(), (neg >= threshold).sum()
    ax.plot([tp / max(len(pos), 1)], [tp / max(tp + fp, 1)], "o", color="tab:red",
            label="default --min-confidence %.2f" % threshold)
    ax.set_xlabel("recall (located boards kept)")
    ax.set_ylabel("precision (kept outlines that are boards)")
    ax.set_title("Confidence on rendered calibration photos")
    ax.set_xlim(0, 1.02)
    ax.set_ylim(0, 1.02)
    ax.grid(alpha=0.3)
    ax.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "confidence-pr.png"))
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(5.5, 4.2), dpi=110)
    bins = np.linspace(0, 1, 41)
    ax.hist(located, bins, alpha=0.6, color="tab:green", label="located boards (%d)" % len(located))
    ax.hist(empty, bins, alpha=0.6, color="tab:red",
            label="outlines on photos without a board (%d)" % len(empty))
    ax.hist(wrong, bins, alpha=0.6, color="tab:orange",
            label="wrong outlines on board photos (%d)" % len(wrong))
    ax.axvline(threshold, color="black", linestyle="--", label="threshold %.2f" % threshold)
    ax.set_xlabel("confidence")
    ax.set_ylabel("photos")
    ax.set_title("Confidence of the located outline")
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "confidence-histogram.png"))
    plt.close(fig)


if __name__ == "__main__":
    main()
