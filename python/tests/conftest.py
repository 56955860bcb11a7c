"""Fixtures shared by the Python suites: the build tree's programs and rendered photos."""

import json
import os
import subprocess

import pytest


def build_file(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip("%s is not set to a built file (run the suites through CTest)" % variable)
    return path


@pytest.fixture(scope="session")
def locate_exe():
    return build_file("VISTREL_LOCATE_EXE")


@pytest.fixture(scope="session")
def rendered_photos(tmp_path_factory):
    """Twenty rendered board photos, photo-01.png ... photo-20.png, in one folder."""
    render = build_file("VISTREL_RENDER_SAMPLE_EXE")
    folder = tmp_path_factory.mktemp("rendered")
    for seed in range(1, 21):
        subprocess.run([render, str(folder / ("photo-%02d.png" % seed)), str(seed)], check=True,
                       stdout=subprocess.DEVNULL)
    return folder


def without_seconds(line):
    """A JSON line's object without its timing, the one field that differs between runs."""
    record = json.loads(line)
    record.pop("seconds", None)
    return record


@pytest.fixture(scope="session")
def run_cli(locate_exe):
    """Runs vistrel-locate; returns (status, stdout lines, stderr)."""

    def run(*arguments, cwd=None):
        done = subprocess.run([locate_exe, *map(str, arguments)], capture_output=True, text=True,
                              cwd=cwd)
        return done.returncode, done.stdout.splitlines(), done.stderr

    return run
