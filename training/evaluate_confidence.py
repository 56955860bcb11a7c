"""Figures of the confidence and the board's proportions on hold-out sets: photos without a
board reported as found, located boards lost to the threshold, and the error of the board's
width-to-height ratio ("board_size") on boards seen by a pinhole camera.

Renders (once, into --work) hold-outs with seeds apart from the calibration's, runs the
current build/vistrel-locate at its defaults and with --min-confidence 0, and prints the
figures. Further folders with a manifest.json (for example real photos) are measured too;
--no-holdouts measures only those. Last, over all the sets measured together, the located
boards lost at the thresholds that leave 1, 1.5, 2 and 2.5 % of their board-less photos found:
the separation itself, comparable between two builds (--locate) whatever their thresholds.

  /usr/bin/python3 training/evaluate_confidence.py [--no-holdouts] [--locate EXE] [FOLDER ...]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import locate_runs  # noqa: E402
import pinhole_scenes  # noqa: E402

HOLDOUTS = [("standard", 200, 22), ("pinhole", 200, 21), ("empty", 400, 23)]


def side_ratio(contour):
    bl, tl, tr, br = (np.asarray(p, np.float64) for p in contour[:4])
    return (np.linalg.norm(tr - tl) + np.linalg.norm(br - bl)) / \
        (np.linalg.norm(bl - tl) + np.linalg.norm(br - tr))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--work", default="/tmp/vistrel-confidence")
    ap.add_argument("--locate", default=locate_runs.LOCATE)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--no-holdouts", action="store_true", help="measure only the FOLDERs")
    args = ap.parse_args()

    sets = []
    if not args.no_holdouts:
        for mode, count, seed in HOLDOUTS:
            sets.append(pinhole_scenes.ensure_set(args.work, "holdout", mode, count, seed,
                                                  args.jobs))
    sets += args.folders
    pooled = []

    for folder in sets:
        manifest, plain = locate_runs.run_locate(folder, args.jobs, ["--min-confidence", "0"],
                                                 args.locate)
        _, default = locate_runs.run_locate(folder, args.jobs, [], args.locate)
        before = locate_runs.records(manifest, plain)
        pooled += before
        after = {r["file"]: r for r in locate_runs.records(manifest, default)}
        n = len(before)
        print("%s (%d photos)" % (folder, n))
        boards = [r for r in before if r["board"]]
        empty = [r for r in before if not r["board"]]
        if empty:
            found0 = sum(r["found"] for r in empty)
            found = sum(after[r["file"]]["found"] for r in empty)
            print("  without a board, found: %d (%.1f %%) with --min-confidence 0, %d (%.1f %%) "
                  "at the default" % (found0, 100.0 * found0 / len(empty), found,
                                      100.0 * found / len(empty)))
        if boards:
            located = [r for r in boards if r["iou"] >= locate_runs.LOCATED_IOU]
            lost = [r for r in located if not after[r["file"]]["found"]]
            wrong = [r for r in boards if r["outline"] and r["iou"] < locate_runs.LOCATED_IOU]
            wrong_kept = [r for r in wrong if after[r["file"]]["found"]]
            print("  located: %d (%.1f %%) with --min-confidence 0; lost to the threshold: %d "
                  "(%.1f points)%s; wrong outlines still reported: %d of %d"
                  % (len(located), 100.0 * len(located) / len(boards), len(lost),
                     100.0 * len(lost) / len(boards),
                     "" if not lost else " " + " ".join(r["file"] for r in lost),
                     len(wrong_kept), len(wrong)))
            # The ratio follows from the located corners: shown also for the boards located
            # closely, where the corners' errors weigh less.
            for least_iou in (locate_runs.LOCATED_IOU, 0.95):
                with_ratio = [r for r in located if r["ratio"] and r["board_size"] and
                              r["iou"] >= least_iou]
                if not with_ratio:
                    continue
                est = np.array([r["board_size"][0] / r["board_size"][1] for r in with_ratio])
                sides = np.array([side_ratio(plain[r["file"]]["contour"]) for r in with_ratio])
                true = np.array([r["ratio"] for r in with_ratio])
                err = np.abs(est / true - 1) * 100
                side_err = np.abs(sides / true - 1) * 100
                print("  ratio error of board_size over %d boards located with IoU >= %.2f: "
                      "median %.2f %%, 90th percentile %.2f %%, largest %.2f %% (side-length "
                      "ratio: %.2f %%, %.2f %%)"
                      % (len(with_ratio), least_iou, np.median(err), np.percentile(err, 90),
                         err.max(), np.median(side_err), np.percentile(side_err, 90)))
    print_separation(pooled)


def print_separation(rows, shares=(0.01, 0.015, 0.02, 0.025)):
    """Located boards lost at the thresholds that leave each share of the board-less photos
    found (a photo without an outline is below every threshold)."""
    empty = [r["confidence"] for r in rows if not r["board"] and r["outline"]]
    n_empty = sum(not r["board"] for r in rows)
    located = np.array([r["confidence"] for r in rows
                        if r["board"] and r["iou"] >= locate_runs.LOCATED_IOU])
    if not n_empty or not len(located):
        return
    ranked = sorted(empty, reverse=True) + [-1.0] * (n_empty - len(empty))
    lost = []
    for share in shares:
        threshold = ranked[int(np.floor(share * n_empty + 1e-9))]
        lost.append("%.1f %%: %d" % (100.0 * share, (located <= threshold).sum()))
    print("all sets: of %d located boards, lost where a share of the %d board-less photos is "
          "found: %s" % (len(located), n_empty, "; ".join(lost)))

if __name__ == "__main__":
    main()
