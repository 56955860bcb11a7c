"""Where the error of the board's width-to-height ratio ("board_size") comes from, on boards
seen by a pinhole camera (a pinhole_scenes.py set): the estimate itself, or the located
corners it starts from.

Runs build/vistrel-locate --min-confidence 0 over the set and, for every board located
(IoU >= 0.90), prints the tool's ratio error beside the error the same estimate gives from
the TRUE corners (what is left is the estimate's own fault), the error from the located
corners with the camera's TRUE focal length (the best any choice of focal length could do
with those corners), the true and the estimated focal lengths, whether the estimate had to
assume one, and the largest corner error. The estimate is mirrored here from
vistrel/src/board_locator/board_proportions.cc (kept in step with it: the script counts the
boards where the mirror and the tool disagree by more than the rounding of the JSON's
integer corners allows).

  /usr/bin/python3 training/ratio_error_sources.py FOLDER [--rows N]
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import locate_runs  # noqa: E402

# The estimate's constants (board_proportions.cc).
ASSUMED_FOCAL = 1.0
MAX_VANISHING_DISTANCE = 20.0
FOCAL_RANGE = (0.3, 4.0)


def _axes(corners, size):
    """The images of the rectangle's two axes (n2 along TL-TR, n3 along TL-BL), from corners
    BL, TL, TR, BR in units of the long side about the principal point; None when a corner
    would lie behind the camera."""
    unit = float(max(size))
    centre = np.array([(size[0] - 1) / 2.0, (size[1] - 1) / 2.0])
    bl, tl, tr, br = ((np.asarray(p, np.float64) - centre) / unit for p in corners)
    m1, m2, m3, m4 = (np.array([p[0], p[1], 1.0]) for p in (tl, tr, bl, br))
    m14 = np.cross(m1, m4)
    k2 = m14 @ m3 / (np.cross(m2, m4) @ m3)
    k3 = m14 @ m2 / (np.cross(m3, m4) @ m2)
    if not (k2 > 0 and k3 > 0 and math.isfinite(k2) and math.isfinite(k3)):
        return None
    return k2 * m2 - m1, k3 * m3 - m1


def ratio_at(corners, size, focal):
    """The ratio with the focal length given (pixels), or None."""
    axes = _axes(corners, size)
    if axes is None:
        return None
    n2, n3 = axes
    f = focal / float(max(size))
    return math.sqrt((n2[0] ** 2 + n2[1] ** 2 + (f * n2[2]) ** 2) /
                     (n3[0] ** 2 + n3[1] ** 2 + (f * n3[2]) ** 2))


def side_ratio(corners):
    bl, tl, tr, br = (np.asarray(p, np.float64) for p in corners)
    return (np.linalg.norm(tr - tl) + np.linalg.norm(br - bl)) / \
        (np.linalg.norm(bl - tl) + np.linalg.norm(br - tr))


def estimate(corners, size):
    """(ratio, focal length in pixels, focal length from the vanishing points)."""
    unit = float(max(size))
    axes = _axes(corners, size)
    if axes is None:
        return side_ratio(corners), ASSUMED_FOCAL * unit, False
    n2, n3 = axes
    focal, measured = ASSUMED_FOCAL, False
    converge = all(abs(n[2]) * MAX_VANISHING_DISTANCE * ASSUMED_FOCAL >= math.hypot(n[0], n[1])
                   for n in (n2, n3))
    if converge:
        f2 = -(n2[0] * n3[0] + n2[1] * n3[1]) / (n2[2] * n3[2])
        if FOCAL_RANGE[0] ** 2 <= f2 <= FOCAL_RANGE[1] ** 2:
            focal, measured = math.sqrt(f2), True
    return ratio_at(corners, size, focal * unit), focal * unit, measured


def error(estimated, true):
    return abs(estimated / true - 1.0) * 100.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--rows", type=int, default=25, help="the worst boards listed")
    ap.add_argument("--locate", default=locate_runs.LOCATE)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()

    manifest, results = locate_runs.run_locate(args.folder, args.jobs, ["--min-confidence", "0"],
                                               args.locate)
    rows, disagree = [], 0
    for entry, record in zip(manifest, locate_runs.records(manifest, results)):
        if not entry.get("ratio") or record["iou"] < locate_runs.LOCATED_IOU or \
                not record["board_size"]:
            continue
        size, ratio = tuple(entry["size"]), entry["ratio"]
        tl, tr, br, bl = entry["corners"]
        true_corners = [bl, tl, tr, br]
        located = results[entry["file"]]["contour"][:4]
        tool = record["board_size"][0] / record["board_size"][1]
        mirror, focal, measured = estimate(located, size)
        # The JSON's corners are truncated to integers; the tool estimates from the floats.
        disagree += error(mirror, tool) > 2.0
        from_true, true_focal_est, true_measured = estimate(true_corners, size)
        with_true_focal = ratio_at(located, size, entry["focal"])
        corner_error = max(math.hypot(a[0] - b[0], a[1] - b[1])
                           for a, b in zip(located, true_corners))
        rows.append({
            "file": entry["file"], "tool": error(tool, ratio), "true_corners": error(from_true, ratio),
            "true_focal": error(with_true_focal, ratio) if with_true_focal else float("nan"),
            "sides": error(side_ratio(located), ratio), "focal": entry["focal"] / max(size),
            "estimated_focal": focal / max(size), "measured": measured,
            "true_measured": true_measured, "corner_error": corner_error,
            "corner_share": 100.0 * corner_error / math.hypot(*size), "iou": record["iou"]})

    print("%s: %d boards located (IoU >= %.2f); the mirror and the tool disagree on %d"
          % (args.folder, len(rows), locate_runs.LOCATED_IOU, disagree))
    for key, name in (("tool", "the tool (board_size)"),
                      ("true_corners", "the same estimate from the true corners"),
                      ("true_focal", "the located corners with the true focal length"),
                      ("sides", "the side-length ratio of the located corners")):
        e = np.array([r[key] for r in rows])
        print("  ratio error, %-48s median %5.2f %%, 90th percentile %5.2f %%"
              % (name + ":", np.median(e), np.percentile(e, 90)))
    for least in (0.95, 0.97):
        e = np.array([r["tool"] for r in rows if r["iou"] >= least])
        if len(e):
            print("  the tool on the %d boards with IoU >= %.2f: median %.2f %%, 90th percentile "
                  "%.2f %%" % (len(e), least, np.median(e), np.percentile(e, 90)))
    assumed = [r for r in rows if not r["true_measured"]]
    print("  from the true corners, %d boards need the assumed focal length (a pair of sides "
          "too near parallel)" % len(assumed))
    print("worst %d (errors in %%, focal lengths in long sides, corner error in px and %% of the "
          "diagonal):" % args.rows)
    print("  %-16s %6s %6s %6s %6s | %5s %5s %-8s | %6s %5s %5s"
          % ("file", "tool", "true-c", "true-f", "sides", "f", "f-est", "f-from", "corner",
             "%diag", "IoU"))
    for r in sorted(rows, key=lambda r: -r["tool"])[:args.rows]:
        print("  %-16s %6.1f %6.1f %6.1f %6.1f | %5.2f %5.2f %-8s | %6.1f %5.2f %5.3f"
              % (r["file"], r["tool"], r["true_corners"], r["true_focal"], r["sides"], r["focal"],
                 r["estimated_focal"], "vanish" if r["measured"] else "assumed",
                 r["corner_error"], r["corner_share"], r["iou"]))


if __name__ == "__main__":
    main()
