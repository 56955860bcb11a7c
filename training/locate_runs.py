"""Runs build/vistrel-locate over a folder of photos with a manifest.json and matches its
JSON lines to the true outlines (shared by calibrate_confidence.py and
evaluate_confidence.py)."""
import json
import os
import subprocess

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCATE = os.path.join(ROOT, "build", "vistrel-locate")
# Located means an IoU of at least this with the true outline (as vistrel-evaluate counts).
LOCATED_IOU = 0.90


def run_locate(folder, jobs, extra=(), locate=LOCATE):
    """{file name: JSON object} of vistrel-locate over the photos of the manifest."""
    with open(os.path.join(folder, "manifest.json")) as f:
        manifest = json.load(f)
    photos = [os.path.join(folder, e["file"]) for e in manifest]
    out = subprocess.run([locate, "-j", str(jobs), *extra, *photos], check=False,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode not in (0, 1):
        raise RuntimeError("vistrel-locate failed: " + out.stderr)
    results = {}
    for line in out.stdout.splitlines():
        obj = json.loads(line)
        results[os.path.basename(obj["file"])] = obj
    return manifest, results


def quad_iou(a, b):
    a = np.asarray(a, np.float32).reshape(-1, 2)
    b = np.asarray(b, np.float32).reshape(-1, 2)
    if len(a) < 3 or len(b) < 3:
        return 0.0
    a, b = cv2.convexHull(a), cv2.convexHull(b)
    inter, _ = cv2.intersectConvexConvex(a, b)
    union = cv2.contourArea(a) + cv2.contourArea(b) - inter
    return float(inter / union) if union > 0 else 0.0


def outline(obj):
    """The outline vistrel-locate reported or rejected (its first four points), or None."""
    if obj.get("found"):
        return obj["contour"][:4]
    if "candidate" in obj:
        return obj["candidate"]["contour"][:4]
    return None


def records(manifest, results):
    """Per photo: has a board, an outline was given, IoU with the truth, confidence, found."""
    rows = []
    for e in manifest:
        obj = results.get(e["file"], {})
        quad = outline(obj)
        truth = e.get("corners") or []
        rows.append({
            "file": e["file"],
            "board": bool(truth),
            "outline": quad is not None,
            "iou": quad_iou(quad, truth) if quad is not None and truth else 0.0,
            "confidence": obj.get("confidence"),
            "found": bool(obj.get("found")),
            "board_size": obj.get("board_size") or [],
            "ratio": e.get("ratio"),
        })
    return rows
