"""Finds the rectangular display board in a photo (a scoreboard, a sign, a screen, a page)
and rectifies it.

    import cv2, vistrel
    result = vistrel.Locator().locate(cv2.imread("board.jpg"))
    if result.found: cv2.imwrite("rectified.png", result.unwarped)

Locator() loads the default networks once; Locator.locate takes an H x W x 3 uint8 BGR
array and returns a Result (found, contour, matrix, unwarped, contour_image, width,
height). vistrel.locate_file reads a photo from a file as vistrel-locate does. Batches of
photos run on a Dask cluster with ``python3 -m vistrel.batch``.
"""

import os
import threading

from ._core import Locator, PhotoError, Result, default_model_dir, set_num_threads

__all__ = ["Locator", "PhotoError", "Result", "default_model_dir", "locate_file", "set_num_threads"]

# locate_file's locators, one per network folder, kept for the life of the process so that
# each set of networks is loaded once.
_shared_locators = {}
_shared_lock = threading.Lock()


def _shared_locator(models):
    folder = os.path.abspath(os.fsdecode(models)) if models is not None else default_model_dir()
    with _shared_lock:
        locator = _shared_locators.get(folder)
        if locator is None:
            locator = Locator(folder)
            _shared_locators[folder] = locator
        return locator


def locate_file(path, models=None):
    """Reads the photo at `path` as vistrel-locate does (EXIF orientation applied; grey,
    16-bit and 4-channel images converted to 8-bit BGR) and locates the board in it.

    `models` is the network folder (None: the default networks). The networks of each
    folder are loaded on first use and kept for the process; calls with the same folder
    take turns (use one Locator per thread to work in parallel). Returns a Result. Raises
    PhotoError (an OSError and a ValueError) when the file is missing, unreadable,
    truncated or not an image, and RuntimeError("Error loading model: ...") when the
    networks cannot be loaded.
    """
    return _shared_locator(models).locate_file(path)
