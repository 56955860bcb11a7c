"""Type stubs of vistrel's extension module (see the docstrings for what each does)."""

import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class PhotoError(OSError, ValueError):
    """A photo that cannot be read: missing, unreadable, truncated or not an image."""

class Result:
    """Where the board is in one photo; the array fields are None when found is False."""

    @property
    def found(self) -> bool: ...
    @property
    def contour(self) -> Optional[npt.NDArray[np.int32]]:
        """4 x 2 (x, y) corners: top-left, top-right, bottom-right, bottom-left."""
    @property
    def matrix(self) -> Optional[npt.NDArray[np.float64]]:
        """3 x 3 perspective matrix, photo pixels -> rectified image."""
    @property
    def unwarped(self) -> Optional[npt.NDArray[np.uint8]]:
        """The rectified photo, H x W x 3 BGR."""
    @property
    def contour_image(self) -> Optional[npt.NDArray[np.uint8]]:
        """The photo with the outline drawn in green."""
    @property
    def confidence(self) -> Optional[float]:
        """How well the photo's edges support the outline, 0 to 1; None without an outline."""
    @property
    def candidate(self) -> Optional[npt.NDArray[np.int32]]:
        """Corners (as contour) of an outline below the locator's min_confidence."""
    @property
    def board(self) -> Optional[npt.NDArray[np.uint8]]:
        """The board alone, upright, at its true width-to-height ratio, H x W x 3 BGR."""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

class Locator:
    """A board locator with its networks loaded; copies share them and take turns."""

    def __init__(self, models: Optional[_Path] = None, *, validation: Optional[str] = None,
                 max_side: Optional[int] = None, refine_corners: Optional[bool] = None,
                 min_confidence: Optional[float] = None) -> None: ...
    @property
    def models(self) -> str: ...
    def locate(self, image: npt.NDArray[np.uint8]) -> Result:
        """Finds the board in an H x W x 3 uint8 BGR array (any strides)."""
    def locate_file(self, path: _Path) -> Result:
        """Reads a photo as vistrel-locate does and finds the board in it."""
    def __copy__(self) -> "Locator": ...
    def __deepcopy__(self, memo: object) -> "Locator": ...

def default_model_dir() -> str: ...
def set_num_threads(torch_threads: int, opencv_threads: int) -> None: ...
