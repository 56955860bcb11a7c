"""Photographs shipped by Debian packages, used as scene backgrounds and board faces.

Packages: plasma-workspace-wallpapers, opencv-doc, python3-skimage (see training/README.md).
"""
import glob
import os
import re

import cv2

_WALLPAPERS = "/usr/share/wallpapers"
_OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/data"
_SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
# Small, synthetic or binary pictures that would teach nothing about real scenes.
_SKIP = re.compile(r"(mask|logo|chessboard|checker|palette|foo3x5|phantom|gradient|"
                   r"pic[0-9]|imageText|smarties|stuff|calib|shape|bw_text|block)", re.I)


def _wallpaper_files():
    files = []
    for theme in sorted(glob.glob(os.path.join(_WALLPAPERS, "*"))):
        images = sorted(glob.glob(os.path.join(theme, "contents", "images*", "*")))
        images = [f for f in images if f.lower().endswith((".jpg", ".png", ".jpeg"))]
        if not images:
            continue
        # One picture per theme, the one nearest 1920 wide: the themes repeat one
        # picture at many sizes.
        def width(f):
            m = re.search(r"(\d+)x(\d+)", os.path.basename(f))
            return int(m.group(1)) if m else 1920
        files.append(min(images, key=lambda f: abs(width(f) - 1920)))
    return files


def background_files():
    files = _wallpaper_files()
    for folder in (_OPENCV_DATA, _SKIMAGE_DATA):
        for f in sorted(glob.glob(os.path.join(folder, "*"))):
            if f.lower().endswith((".jpg", ".png", ".jpeg")) and not _SKIP.search(
                    os.path.basename(f)):
                files.append(f)
    return files


class BackgroundPool:
    """Loads every background once, shrunk so that the long side is at most 1280."""

    def __init__(self, files=None):
        self.images = []
        for f in files if files is not None else background_files():
            img = cv2.imread(f, cv2.IMREAD_COLOR)
            if img is None or min(img.shape[:2]) < 64:
                continue
            s = 1280.0 / max(img.shape[:2])
            if s < 1.0:
                img = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
            self.images.append(img)
        if not self.images:
            raise RuntimeError("no background photographs found; run scripts/setup.sh --training")

    def pick(self, rng):
        return self.images[rng.integers(len(self.images))]
