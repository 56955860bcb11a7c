"""python3 -m vistrel.batch against vistrel-locate: lines, files, faults and exit status."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import psutil
import pytest

from conftest import without_seconds


def session_processes(session):
    """Processes left in a session (the batch run and everything it started)."""
    left = []
    for process in psutil.process_iter():
        try:
            if os.getsid(process.pid) == session:
                left.append(process)
        except (ProcessLookupError, psutil.Error):
            pass
    return left


def assert_nothing_left(session):
    deadline = time.monotonic() + 10
    while session_processes(session) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = session_processes(session)
    for process in left:
        process.kill()
    assert not left, "processes left behind: %s" % left


def start_batch(*arguments, cwd=None, stderr=subprocess.PIPE):
    return subprocess.Popen([sys.executable, "-m", "vistrel.batch", *map(str, arguments)],
                            stdout=subprocess.PIPE, stderr=stderr, text=True, cwd=cwd,
                            start_new_session=True)


def run_batch(*arguments, cwd=None):
    """Runs a batch to its end; returns (status, stdout lines, stderr)."""
    batch = start_batch(*arguments, cwd=cwd)
    out, err = batch.communicate(timeout=240)
    assert_nothing_left(batch.pid)
    return batch.returncode, out.splitlines(), err


@pytest.fixture(scope="module")
def photos(rendered_photos):
    return sorted(rendered_photos.glob("photo-*.png"))


@pytest.fixture(scope="module")
def cli_lines(photos, run_cli, rendered_photos):
    # Both run at their defaults, which are the same (the calibrated threshold among them).
    status, lines, _ = run_cli("--jobs", 2, rendered_photos)
    assert status == 0 and len(lines) == len(photos)
    return [without_seconds(line) for line in lines]


def test_two_local_workers_give_the_tools_lines_and_files(rendered_photos, cli_lines, run_cli,
                                                          tmp_path):
    status, lines, err = run_batch("--workers", 2, "--output-dir", tmp_path / "batch",
                                   rendered_photos)
    assert (status, err) == (0, "")
    assert [without_seconds(line) for line in lines] == cli_lines
    found = sum(json.loads(line)["found"] for line in lines)
    assert found >= len(lines) - 1

    run_cli("--jobs", 2, "--output-dir", tmp_path / "cli", rendered_photos)
    names = sorted(os.listdir(tmp_path / "cli"))
    assert sorted(os.listdir(tmp_path / "batch")) == names and len(names) >= 3 * found
    for name in names:
        ours, theirs = (tmp_path / side / name for side in ("batch", "cli"))
        if name.endswith(".json"):
            assert without_seconds(ours.read_text()) == without_seconds(theirs.read_text())
        elif name.endswith(".png"):
            assert ours.read_bytes() == theirs.read_bytes()


def worker_processes(batch):
    """The batch's Dask worker processes (spawned by multiprocessing, not its helpers)."""
    found = []
    for child in psutil.Process(batch.pid).children(recursive=True):
        try:
            command = " ".join(child.cmdline())
        except psutil.Error:
            continue
        if "spawn_main" in command:
            found.append(child)
    return found


def test_a_worker_killed_mid_run_loses_no_photo(rendered_photos, cli_lines, tmp_path):
    out_dir = tmp_path / "out"
    with open(tmp_path / "stderr.txt", "w+") as err:
        batch = start_batch("--workers", 2, "--output-dir", out_dir, rendered_photos, stderr=err)
        lines = [batch.stdout.readline() for _ in range(3)]
        workers = worker_processes(batch)
        assert len(workers) == 2
        workers[0].send_signal(signal.SIGKILL)
        # The rest through the same reader, which may hold more than the lines asked for.
        lines = "".join(lines + [batch.stdout.read()]).splitlines()
        batch.wait(timeout=240)
        assert_nothing_left(batch.pid)
        err.seek(0)
        assert batch.returncode == 0, err.read()
    assert [without_seconds(line) for line in lines] == cli_lines
    # Every photo's files are complete, and no staging file is left beside them.
    suffixes = {}
    for name in os.listdir(out_dir):
        stem, _, suffix = name.partition(".")
        suffixes.setdefault(stem, set()).add(suffix)
    assert len(suffixes) == len(lines)
    assert all(s == suffixes["photo-01"] and "json" in s for s in suffixes.values()), suffixes


def test_failures_are_lines_and_refusals_follow_the_tools_rules(photos, run_cli, tmp_path):
    (tmp_path / "notes.png").write_text("not an image")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / photos[0].name).write_bytes(photos[0].read_bytes())
    (tmp_path / "empty-dir").mkdir()
    arguments = [photos[0], "missing.jpg", "notes.png", photos[1], photos[2],
                 "sub/" + photos[0].name, "empty-dir"]

    def prepared(side):
        out = tmp_path / side
        out.mkdir()
        # This photo's output exists already: refused without --force.
        (out / (photos[1].stem + ".json")).write_text("{}")
        return out

    status, lines, err = run_batch("--workers", 1, "--output-dir", prepared("batch"),
                                   *arguments, cwd=tmp_path)
    cli_status, cli, cli_err = run_cli("--jobs", 1, "--output-dir", prepared("cli"), *arguments,
                                       cwd=tmp_path)
    assert (status, cli_status) == (1, 1)

    def same_folder(text, side):
        return text.replace(str(tmp_path / side), "OUT")

    assert [without_seconds(same_folder(line, "batch")) for line in lines] == [
        without_seconds(same_folder(line, "cli")) for line in cli]
    assert sorted(os.listdir(tmp_path / "batch")) == sorted(os.listdir(tmp_path / "cli"))
    errors = [json.loads(line).get("error", "") for line in lines]
    assert [bool(e) for e in errors] == [False, True, True, True, False, True]
    assert "already used by" in errors[5] and "use --force" in errors[3]
    assert same_folder(err, "batch").replace("vistrel.batch:", "vistrel-locate:") == same_folder(
        cli_err, "cli")

    status, lines, _ = run_batch("--workers", 1, "--output-dir", tmp_path / "batch", "--force",
                                 photos[1])
    assert status == 0 and json.loads(lines[0])["found"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_an_existing_cluster_is_used_and_an_unreachable_one_is_an_error(photos, cli_lines):
    from distributed import LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        status, lines, err = run_batch("--scheduler", cluster.scheduler_address, *photos[:3])
    assert (status, err) == (0, "")
    assert [without_seconds(line) for line in lines] == cli_lines[:3]

    address = "tcp://127.0.0.1:%d" % free_port()
    status, lines, err = run_batch("--scheduler", address, "--connect-timeout", 1, photos[0])
    assert (status, lines) == (2, [])
    assert err.startswith("vistrel.batch: cannot reach the scheduler at " + address)


def test_networks_that_cannot_be_loaded_end_the_run_before_any_line(photos, tmp_path):
    status, lines, err = run_batch("--workers", 1, "--models", tmp_path, photos[0])
    assert (status, lines) == (2, [])
    assert err.startswith("vistrel.batch: Error loading model: ")
    assert "choose another directory with --models DIR" in err


@pytest.mark.parametrize("arguments", [
    ["--workers", "2", "--scheduler", "tcp://127.0.0.1:8786", "a.png"],
    ["--workers", "0", "a.png"],
    [],
], ids=["workers with a scheduler", "no workers", "no photos"])
def test_usage_errors_exit_with_2(arguments):
    status, lines, err = run_batch(*arguments)
    assert (status, lines) == (2, [])
    assert err
