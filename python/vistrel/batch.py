"""python3 -m vistrel.batch PHOTO|DIR ... [--scheduler ADDRESS] [--workers N] ...

Locates the board in every photo on a Dask cluster and prints vistrel-locate's JSON line
for each photo on stdout, in input order, with the same fields, output files and exit
status (0 every photo processed, 1 at least one failed or stdout could not be written, 2 a
usage error, networks that cannot be loaded or a scheduler that cannot be reached).

Without --scheduler it starts a local cluster of N worker processes on 127.0.0.1 and stops
it at the end. With --scheduler it uses a running cluster (dask-scheduler and dask-worker);
every worker must see the photos, the --output-dir and the --models folder at the same
absolute paths as this process (a shared folder), and have vistrel installed.

A photo that fails is an error line. A worker process that dies is replaced and its photos
are run again on the others, so every photo still gets exactly one line; a photo that kills
three workers in turn (Dask's allowed-failures) is reported as failed.
"""

import argparse
import logging
import os
import sys
import uuid

from . import _core
from . import _worker

EXIT_OK = 0
EXIT_PHOTO_FAILED = 1
EXIT_USAGE = 2

PROGRAM = "vistrel.batch"


def _print_error(message):
    """Prints one line on stderr, prefixed with the program's name (str or bytes)."""
    if isinstance(message, str):
        message = message.encode("utf-8", "surrogateescape")
    sys.stderr.flush()
    os.write(2, b"%s: %s\n" % (PROGRAM.encode(), message))


def _positive(text):
    """An argument that must be a whole number of at least 1."""
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _parser():
    """The command line, as vistrel-locate's where the two share an option."""
    parser = argparse.ArgumentParser(
        prog="python3 -m vistrel.batch",
        description="Finds the rectangular display board in each photo on a Dask cluster. "
        "Prints one JSON object per photo on stdout, in input order, as vistrel-locate does.",
        epilog="Exit status: 0 when every photo was processed (board found or not), 1 when at "
        "least one photo failed, 2 for a usage error, networks that cannot be loaded or a "
        "scheduler that cannot be reached.",
    )
    parser.add_argument("photos", nargs="+", metavar="PHOTO|DIR",
                        help="photos, or directories standing for the images in them (jpg, "
                        "jpeg, png, bmp, tif, tiff, webp; any case; sorted by name)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler, e.g. tcp://host:8786 (default: start a "
                        "local cluster)")
    parser.add_argument("--workers", type=_positive, metavar="N",
                        help="worker processes of the local cluster (default: cores, at most 8)")
    parser.add_argument("--models", metavar="DIR",
                        help="directory with backbone.pt, df_head.pt and angle_head.pt "
                        "(default: each worker's installed networks)")
    parser.add_argument("--output-dir", metavar="DIR",
                        help="write <stem>.unwarped.png, <stem>.contour.jpg and <stem>.json "
                        "for each photo")
    parser.add_argument("--force", action="store_true",
                        help="overwrite existing files in --output-dir")
    parser.add_argument("--max-pixels", type=_positive, default=_core._DEFAULT_MAX_PIXELS,
                        metavar="N", help="refuse photos of more pixels than this, from the "
                        "file's header before decoding (default: %(default)s)")
    parser.add_argument("--validate", choices=("image", "fields"),
                        help="what the detector validates segments against (default: "
                        "vistrel-locate's)")
    parser.add_argument("--max-side", type=int, metavar="N",
                        help="search photos shrunk to this long side, 0: at their own size "
                        "(default: vistrel-locate's)")
    parser.add_argument("--max-working-pixels", type=int, metavar="N",
                        help="search photos that --max-side shrinks at this many pixels at "
                        "most, 0: no bound (default: vistrel-locate's)")
    parser.add_argument("--refine", choices=("on", "off"),
                        help="refine the corners on the full photo (default: vistrel-locate's)")
    parser.add_argument("--min-confidence", type=float, default=_core._DEFAULT_MIN_CONFIDENCE,
                        metavar="C", help="report \"found\": false (the outline as "
                        "\"candidate\") when the outline's confidence is below this (0 to 1; "
                        "default: vistrel-locate's, %(default)s; 0 keeps every outline)")
    parser.add_argument("--torch-threads", type=_positive, default=1, metavar="N",
                        help="LibTorch threads of each worker process (default: 1)")
    parser.add_argument("--opencv-threads", type=_positive, default=1, metavar="N",
                        help="OpenCV threads of each worker process (default: 1)")
    parser.add_argument("--connect-timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long to try to reach --scheduler (default: 10)")
    return parser


def _photo_options(args):
    """The options of each photo's job, by vistrel._core._process_photo's names: every
    vistrel-locate option that changes a photo's job is passed through here."""
    return {"output_dir": args.output_dir, "force": args.force, "max_pixels": args.max_pixels,
            "min_confidence": args.min_confidence}


def _locator_options(args):
    """The locator's settings, by Locator's keywords; the tool's defaults where not given."""
    options = {}
    if args.validate is not None:
        options["validation"] = args.validate
    if args.max_side is not None:
        options["max_side"] = args.max_side
    if args.max_working_pixels is not None:
        options["max_working_pixels"] = args.max_working_pixels
    if args.refine is not None:
        options["refine_corners"] = args.refine == "on"
    return options


def _local_cluster(workers):
    """A cluster of `workers` processes on this machine, one photo at a time each."""
    from distributed import LocalCluster

    # One photo at a time per process; no memory limit (vistrel-locate has none either, and
    # a large photo needs several times the networks' memory); nothing listens beyond this
    # machine, and no dashboard (the scheduler's HTTP server, which always starts, takes a
    # free port rather than warn that 8787 is taken).
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None, memory_limit=0,
                        silence_logs=logging.ERROR,
                        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})


class _Output:
    """Delivers the lines strictly in input order, as each becomes ready."""

    def __init__(self, entries, progress):
        """`entries`: the (file, error) pairs in input order; `progress`: the bar."""
        self.entries = entries
        self.progress = progress
        self.ready = {}
        self.next = 0
        self.done = 0
        self.failed = False
        self.stdout_error = None
        self.stdout_under_bar = os.isatty(1)

    def complete(self, index, outcome):
        """Takes photo `index`'s (line, failed, problem) and prints what is now in order."""
        self.ready[index] = outcome
        self.done += 1
        while self.next in self.ready:
            self._deliver(self.next, self.ready.pop(self.next))
            self.next += 1
        self.progress.update(self.done)

    def _deliver(self, index, outcome):
        """Prints one line on stdout, and its problem on stderr when the photo failed."""
        line, failed, problem = outcome
        if self.stdout_under_bar:
            self.progress.hide()
        if self.stdout_error is None:
            try:
                sys.stdout.buffer.write(line.encode("utf-8") + b"\n")
                sys.stdout.buffer.flush()
            except OSError as error:
                self.stdout_error = error
        if failed:
            self.failed = True
            self.progress.message(b"%s: %s: %s" % (PROGRAM.encode(), self.entries[index][0],
                                                    problem))
        elif self.stdout_under_bar:
            self.progress.show()


def _task_failure(error):
    """The error line's message for a photo whose task raised `error`."""
    from distributed import KilledWorker

    if isinstance(error, KilledWorker):
        return "worker processes died while processing this photo"
    return "%s: %s" % (type(error).__name__, error)


def _run(client, entries, models, args, output):
    """Sends every photo that is not refused to the cluster and hands each outcome to
    `output` as it arrives."""
    from distributed import as_completed

    # Refusals are decided here, before anything runs, as vistrel-locate decides them
    # before any work. The workers may then overwrite: the only files they can meet are
    # those of an attempt at the same photo by a worker that died.
    check_options = _photo_options(args)
    work_options = dict(check_options, force=True)
    threads = (args.torch_threads, args.opencv_threads)
    run = uuid.uuid4().hex
    pending = []
    for index, (file, error) in enumerate(entries):
        refused = _core._refuse_photo(file, error, check_options)
        if refused is not None:
            output.complete(index, refused)
        else:
            pending.append(index)

    # A bounded number of photos in flight keeps the scheduler's state small for runs of
    # millions of photos, and enough of them queued that no worker waits.
    in_flight = max(64, 4 * sum(client.nthreads().values()))
    futures = {}

    def submit(index):
        """Sends photo `index` to the cluster."""
        file = entries[index][0]
        path = os.path.abspath(file)
        future = client.submit(_worker.process, file, path, models, _locator_options(args),
                               *threads, work_options,
                               key="vistrel-%s-%d" % (run, index), pure=False)
        futures[future] = index
        return future

    queue = iter(pending)
    started = [submit(index) for _, index in zip(range(in_flight), queue)]
    completed = as_completed(started)
    for future in completed:
        index = futures.pop(future)
        try:
            outcome = future.result()
        except Exception as error:  # the photo fails; the run goes on
            outcome = _core._failed_photo(entries[index][0], _task_failure(error).encode())
        future.release()
        output.complete(index, outcome)
        following = next(queue, None)
        if following is not None:
            completed.add(submit(following))


def _check_networks(client, models, args):
    """Loads the networks on every worker before any photo; the message when one cannot."""
    answers = client.run(_worker.prepare, models, _locator_options(args), args.torch_threads,
                         args.opencv_threads)
    for folder, problem in answers.values():
        if problem is not None:
            return ("%s\nNetworks are read from %s; choose another directory with --models DIR."
                    % (problem, folder))
    return None


def main(argv=None):
    """Runs the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    args = _parser().parse_args(argv)
    if args.scheduler is not None and args.workers is not None:
        _print_error("--workers sets the size of the local cluster; with --scheduler the "
                     "cluster's own workers are used")
        return EXIT_USAGE

    if args.output_dir is not None:
        args.output_dir = os.path.abspath(args.output_dir)
        try:
            os.makedirs(args.output_dir, exist_ok=True)
        except OSError as error:
            _print_error("--output-dir %s: cannot create directory: %s"
                         % (args.output_dir, error.strerror))
            return EXIT_USAGE
    models = os.path.abspath(args.models) if args.models is not None else None

    entries, notes = _core._expand_inputs([os.fsencode(p) for p in args.photos])
    for note in notes:
        _print_error(note)
    if not entries:
        _print_error("no photos to process")
        return EXIT_OK
    # Nothing this run writes may replace one of the photos it reads (decided here, where
    # the refusals are: see _run).
    _core._protect_inputs([file for file, _ in entries])
    if args.output_dir is not None:
        entries = _core._refuse_shared_stems(entries)
    count = len(entries)

    logging.getLogger("distributed").setLevel(logging.ERROR)
    from distributed import Client

    cluster = None
    client = None
    try:
        if args.scheduler is None:
            cores = _core._available_cores()
            workers = args.workers if args.workers is not None else min(cores, 8)
            cluster = _local_cluster(max(1, min(workers, count)))
            client = Client(cluster)
        else:
            try:
                client = Client(args.scheduler, timeout=args.connect_timeout)
            except (OSError, ValueError, TypeError) as error:
                _print_error("cannot reach the scheduler at %s: %s" % (args.scheduler, error))
                return EXIT_USAGE

        problem = _check_networks(client, models, args)
        if problem is not None:
            _print_error(problem)
            return EXIT_USAGE

        progress = _core._ProgressBar(count, _core._progress_wanted(count))
        output = _Output(entries, progress)
        try:
            _run(client, entries, models, args, output)
        finally:
            progress.finish()
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()

    if output.stdout_error is not None:
        _print_error("cannot write standard output: %s" % output.stdout_error.strerror)
        return EXIT_PHOTO_FAILED
    return EXIT_PHOTO_FAILED if output.failed else EXIT_OK


if __name__ == "__main__":
    try:
        status = main()
    except KeyboardInterrupt:  # the cluster has been stopped on the way out
        status = 130
    # A closed stdout must not turn into a second error at interpreter exit.
    try:
        sys.stdout.flush()
    except OSError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    sys.exit(status)
