"""What vistrel.batch runs inside each Dask worker process.

Each worker thread keeps its own locator for the life of the process (a detector serves one
call at a time), loaded at its first photo or taken over from the check the batch runs on
every worker before it starts. The thread limits and the memory reuse are applied once per
process, before its first photo is located.
"""

import threading

from . import _core

_state_lock = threading.Lock()
_thread_limits = None  # (torch, opencv) once applied in this process
_spare = {}  # network folder -> a locator loaded by prepare(), for the first thread to take
_per_thread = threading.local()


def _apply_thread_limits(torch_threads, opencv_threads):
    global _thread_limits
    with _state_lock:
        # Set once: OpenCV rebuilds its pool when told again, under any loop then running.
        if _thread_limits is None:
            _core._keep_freed_memory()
            _core.set_num_threads(torch_threads, opencv_threads)
            _thread_limits = (torch_threads, opencv_threads)


def _folder(models):
    return models if models is not None else _core.default_model_dir()


def _key(models, locator_options):
    return (_folder(models),) + tuple(sorted(locator_options.items()))


def _thread_locator(models, locator_options):
    key = _key(models, locator_options)
    locators = getattr(_per_thread, "locators", None)
    if locators is None:
        locators = _per_thread.locators = {}
    locator = locators.get(key)
    if locator is None:
        with _state_lock:
            locator = _spare.pop(key, None)
        if locator is None:
            locator = _core.Locator(key[0], **locator_options)
        locators[key] = locator
    return locator


def prepare(models, locator_options, torch_threads, opencv_threads):
    """Applies the thread limits and loads the networks of this worker process; returns
    (folder, None) or (folder, the loading error's message)."""
    _apply_thread_limits(torch_threads, opencv_threads)
    key = _key(models, locator_options)
    with _state_lock:
        if key in _spare:
            return key[0], None
    try:
        locator = _core.Locator(key[0], **locator_options)
    except (RuntimeError, ValueError) as error:
        return key[0], str(error)
    with _state_lock:
        _spare.setdefault(key, locator)
    return key[0], None


def process(file, path, models, locator_options, torch_threads, opencv_threads, options):
    """vistrel-locate's job for one photo: (JSON line, failed, problem for stderr)."""
    _apply_thread_limits(torch_threads, opencv_threads)
    try:
        locator = _thread_locator(models, locator_options)
    except (RuntimeError, ValueError) as error:
        return _core._failed_photo(file, str(error).encode("utf-8", "surrogateescape"))
    return _core._process_photo(locator, file, path, options)
