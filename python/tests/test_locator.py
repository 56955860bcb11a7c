"""vistrel.Locator, Locator.locate and vistrel.locate_file against vistrel-locate."""

import copy
import json
import os
import threading

import cv2
import numpy as np
import pytest

import vistrel
from conftest import build_file

# Two threads each, as the suite's CTest entry reserves; set before anything is located.
vistrel.set_num_threads(2, 2)


@pytest.fixture(scope="module")
def locator():
    return vistrel.Locator()


@pytest.fixture(scope="module")
def photo_paths(rendered_photos):
    return [rendered_photos / ("photo-%02d.png" % seed) for seed in (1, 7, 13)]


@pytest.fixture(scope="module")
def photo(photo_paths):
    return cv2.imread(str(photo_paths[0]))


def corners_of_json(contour):
    """The JSON's closed outline BL, TL, TR, BR, BL as the module's TL, TR, BR, BL."""
    return [contour[1], contour[2], contour[3], contour[0]] if contour else None


def test_default_networks_are_the_build_trees():
    assert os.path.realpath(vistrel.default_model_dir()) == os.path.realpath(
        build_file("VISTREL_BUILD_MODELS_DIR"))


def test_locate_equals_the_tools_json_and_files(locator, photo_paths, run_cli, tmp_path):
    status, lines, _ = run_cli("--jobs", 1, "--output-dir", tmp_path, *photo_paths)
    assert status == 0
    for path, line in zip(photo_paths, lines):
        expected = json.loads(line)
        for result in (locator.locate(cv2.imread(str(path))), vistrel.locate_file(path)):
            assert result.found == expected["found"] is True
            assert result.contour.tolist() == corners_of_json(expected["contour"])
            assert result.contour.dtype == np.int32
            # The tool prints each double exactly (shortest round-trip form).
            assert result.matrix.dtype == np.float64
            assert result.matrix.tolist() == expected["matrix"]
            assert (result.width, result.height) == (expected["width"], expected["height"])
            unwarped = cv2.imread(str(tmp_path / (path.stem + ".unwarped.png")))
            assert np.array_equal(result.unwarped, unwarped)
            assert result.contour_image.shape == unwarped.shape
            assert result.contour_image.dtype == np.uint8
            assert result.confidence == expected["confidence"]
            assert result.candidate is None
            board = cv2.imread(str(tmp_path / (path.stem + ".board.png")))
            assert np.array_equal(result.board, board)
            assert [board.shape[1], board.shape[0]] == expected["board_size"]


def test_outlines_below_min_confidence_are_candidates(locator, photo, run_cli, tmp_path):
    # The top side's line drawn on across the whole photo: the outline's edges no longer end
    # at its corners, which lowers its confidence below the 0.9 asked for here.
    tl, tr = (locator.locate(photo).contour[i].astype(float) for i in (0, 1))
    reach = (tr - tl) * 2
    lined = photo.copy()
    cv2.line(lined, tuple(int(v) for v in tl - reach), tuple(int(v) for v in tr + reach),
             (20, 20, 20), 6)
    path = tmp_path / "lined.png"
    cv2.imwrite(str(path), lined)
    status, lines, _ = run_cli("--jobs", 1, "--min-confidence", 0.9, path)
    assert status == 0
    expected = json.loads(lines[0])
    assert expected["found"] is False
    result = vistrel.Locator(min_confidence=0.9).locate_file(path)
    assert result.found is False
    assert result.contour is None and result.board is None and result.matrix is None
    assert result.confidence == expected["confidence"]
    assert result.candidate.tolist() == corners_of_json(expected["candidate"]["contour"])
    # At 0 the library's own verdict stands, as with the tool.
    assert vistrel.Locator(min_confidence=0).locate_file(path).found is True
    with pytest.raises(ValueError, match="min_confidence"):
        vistrel.Locator(min_confidence=1.5)


VIEWS = {
    "reversed columns": lambda p: p[:, ::-1],
    "every second row (rows apart, pixels packed)": lambda p: p[::2],
    "every second column": lambda p: p[:, ::2],
    "channels reversed": lambda p: p[..., ::-1],
    "Fortran order": np.asfortranarray,
    "read-only": lambda p: np.lib.stride_tricks.as_strided(p, writeable=False),
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_any_strides_give_the_packed_copys_result(locator, photo, view):
    image = view(photo)
    before = image.copy()
    result = locator.locate(image)
    packed = locator.locate(np.ascontiguousarray(image))
    assert result.found == packed.found
    assert np.array_equal(result.contour, packed.contour)
    assert np.array_equal(result.matrix, packed.matrix)
    assert np.array_equal(result.unwarped, packed.unwarped)
    assert np.array_equal(image, before)


BAD_ARRAYS = {
    "float32": (lambda p: p.astype(np.float32), TypeError, "uint8"),
    "int8": (lambda p: p.astype(np.int8), TypeError, "uint8"),
    "bool": (lambda p: p > 0, TypeError, "uint8"),
    "a list": (lambda p: p.tolist()[:2], TypeError, "numpy.ndarray"),
    "None": (lambda p: None, TypeError, "numpy.ndarray"),
    "grey 2-D": (lambda p: p[:, :, 0], ValueError, "COLOR_GRAY2BGR"),
    "one channel": (lambda p: p[:, :, :1], ValueError, "3 channels"),
    "four channels": (lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2BGRA), ValueError, "alpha"),
    "1-D": (lambda p: p.ravel(), ValueError, "1-D"),
    "0-D": (lambda p: np.zeros((), np.uint8), ValueError, "0-D"),
    "4-D": (lambda p: p[None], ValueError, "4-D"),
    "no rows": (lambda p: p[:0], ValueError, "empty"),
    "no columns": (lambda p: p[:, :0], ValueError, "empty"),
    "empty 1-D uint8": (lambda p: np.zeros(0, np.uint8), ValueError, "1-D"),
    "beyond the detector's pixel count": (
        lambda p: np.lib.stride_tricks.as_strided(p, shape=(50000, 50000, 3),
                                                  strides=(0, 0, 1)),
        ValueError, "2^31 - 1"),
}


@pytest.mark.parametrize("make, error, words", BAD_ARRAYS.values(), ids=BAD_ARRAYS.keys())
def test_bad_arrays_raise_clear_errors(locator, photo, make, error, words):
    with pytest.raises(error, match=words.replace("^", r"\^")):
        locator.locate(make(photo))
    assert locator.locate(photo[:64, :64]).width == 64  # still usable


def test_photo_with_a_side_under_16_pixels_is_not_searched(locator, photo):
    result = locator.locate(photo[:15])
    assert not result.found
    assert (result.width, result.height) == (1280, 15)
    assert (result.contour, result.matrix, result.unwarped, result.contour_image) == (None,) * 4


def test_a_folder_without_networks_cannot_be_loaded(tmp_path):
    with pytest.raises(RuntimeError, match=r"^Error loading model: .*backbone\.pt") as caught:
        vistrel.Locator(tmp_path)
    # LibTorch's backtrace is for developers, not for this message.
    assert "Exception raised from" not in str(caught.value)


def unreadable_files(folder, photo_path):
    text = folder / "notes.png"
    text.write_text("not an image")
    data = photo_path.read_bytes()
    truncated = folder / "truncated.png"
    truncated.write_bytes(data[: len(data) // 2])
    empty = folder / "empty.jpg"
    empty.write_bytes(b"")
    return {
        "missing": (folder / "missing.png", "cannot open"),
        "a folder": (folder, "not a regular file"),
        "text": (text, "not an image"),
        "truncated PNG": (truncated, "truncated PNG file"),
        "empty": (empty, "empty file"),
    }


def test_unreadable_files_raise_photo_errors(tmp_path, photo_paths):
    for name, (path, words) in unreadable_files(tmp_path, photo_paths[0]).items():
        with pytest.raises(vistrel.PhotoError) as caught:
            vistrel.locate_file(path)
        assert isinstance(caught.value, OSError) and isinstance(caught.value, ValueError), name
        assert str(caught.value).startswith("%s: %s" % (path, words)), name


def test_locate_file_converts_grey_and_alpha_as_the_tool(locator, photo, tmp_path):
    grey = cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY)
    cv2.imwrite(str(tmp_path / "grey.png"), grey)
    cv2.imwrite(str(tmp_path / "alpha.png"), cv2.cvtColor(photo, cv2.COLOR_BGR2BGRA))
    from_grey = locator.locate(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    assert np.array_equal(locator.locate_file(tmp_path / "grey.png").matrix, from_grey.matrix)
    assert np.array_equal(locator.locate_file(str(tmp_path / "alpha.png")).matrix,
                          locator.locate(photo).matrix)


def test_copies_share_the_networks_and_take_turns(locator, photo_paths):
    photos = [cv2.imread(str(p)) for p in photo_paths]
    expected = [locator.locate(p).matrix for p in photos]
    copies = [locator, copy.copy(locator), copy.deepcopy(locator)]
    assert all(c.models == locator.models for c in copies)
    results = [[None] * len(photos) for _ in copies]
    ticks = []

    def work(which):
        for i, p in enumerate(photos):
            results[which][i] = copies[which].locate(p).matrix

    threads = [threading.Thread(target=work, args=(w,)) for w in range(len(copies))]
    for t in threads:
        t.start()
    # The calls release the GIL: this thread keeps running while they work.
    while any(t.is_alive() for t in threads):
        ticks.append(1)
        threading.Event().wait(0.01)
    for t in threads:
        t.join()
    assert len(ticks) > 10
    for per_copy in results:
        assert all(np.array_equal(a, b) for a, b in zip(per_copy, expected))


def test_the_tools_locator_settings_are_keywords(photo_paths, run_cli):
    # Every setting away from its default, the working size bounded by both limits.
    status, lines, _ = run_cli("--jobs", 1, "--refine", "off", "--validate", "image",
                               "--max-side", 960, "--max-working-pixels", 250000, photo_paths[0])
    expected = json.loads(lines[0])
    result = vistrel.Locator(refine_corners=False, validation="image", max_side=960,
                             max_working_pixels=250000).locate_file(photo_paths[0])
    assert status == 0 and result.matrix.tolist() == expected["matrix"]
    default = vistrel.Locator().locate_file(photo_paths[0])
    assert default.matrix.tolist() != expected["matrix"]
    with pytest.raises(ValueError, match="image.*fields"):
        vistrel.Locator(validation="gradient")
    with pytest.raises(RuntimeError):
        vistrel.Locator(max_side=10)
    with pytest.raises(RuntimeError):
        vistrel.Locator(max_working_pixels=10)
