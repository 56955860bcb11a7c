#!/usr/bin/python3
"""Speed of the Python package against vistrel-locate and the C++ call.

    bench/python_batch_bench.py [--build build] [--cpus 0-3] [--repeats 3] [--photos 100]

Renders the photos once (build/vistrel-render-sample, seeds 1 ... N, 1280 x 720), then,
with every process pinned to the same CPUs (taskset), prints the fastest of the repeats of:

1. vistrel.batch's throughput with 1, 2 and 4 workers: photos per second from the moment
   the local cluster is up and every worker has its networks to the last photo's line, and
   its share of linear scaling from one worker; beside it, the same for `vistrel-locate
   --jobs N` pinned to the first N of the CPUs (so that each of its workers has one thread,
   as the batch's have), which shows how far the machine itself scales;
2. the whole command `python3 -m vistrel.batch --workers N DIR` against `vistrel-locate
   --jobs N DIR` (wall time, cluster start included), N = 1, 2, 4: once with the batch's
   default of one LibTorch and one OpenCV thread per worker, once with the threads
   vistrel-locate gives each of its N workers on these CPUs (its share of them, at most 2
   for LibTorch);
3. Locator.locate on one photo against the C++ call, both on one CPU with one LibTorch and
   one OpenCV thread: the C++ time is vistrel-locate's own "seconds" (the library call
   alone), the Python time is taken around locate() (array checks and result arrays
   included). Fastest of 15 calls each.

Run it with Debian's /usr/bin/python3 on an idle machine; the figures go to stdout.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

WORKER_COUNTS = (1, 2, 4)


def pinned(cpus, command):
    return ["taskset", "-c", cpus, *command]


def cpu_list(cpus):
    """The CPUs a taskset list such as "0-3,8" names, in order."""
    listed = []
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        listed += range(int(first), int(last or first) + 1)
    return listed


def cpu_count(cpus):
    return len(cpu_list(cpus))


def wall(command, env):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


THROUGHPUT = r"""
import logging, os, sys, time
sys.argv = ["vistrel.batch", "--workers", sys.argv[1], *sys.argv[2:]]
from distributed import Client
from vistrel import _core, batch
args = batch._parser().parse_args(sys.argv[1:])
entries, _ = _core._expand_inputs([os.fsencode(p) for p in args.photos])
logging.getLogger("distributed").setLevel(logging.ERROR)
with batch._local_cluster(args.workers) as cluster, Client(cluster) as client:
    assert batch._check_networks(client, None, args) is None
    output = batch._Output(entries, _core._ProgressBar(len(entries), False))
    devnull = open(os.devnull, "wb")
    sys.stdout = os.fdopen(os.dup(devnull.fileno()), "w")
    start = time.perf_counter()
    batch._run(client, entries, None, args, output)
    seconds = time.perf_counter() - start
    assert not output.failed
print(seconds, file=sys.stderr)
"""

LOCATE = r"""
import sys, time, cv2, vistrel
vistrel.set_num_threads(1, 1)
locator = vistrel.Locator()
photo = cv2.imread(sys.argv[1])
best = min(
    (lambda start: (locator.locate(photo), time.perf_counter() - start)[1])(time.perf_counter())
    for _ in range(int(sys.argv[2])))
print(best)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--cpus", default="0-3", help="CPUs every run is pinned to")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--photos", type=int, default=100)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    python = "/usr/bin/python3"
    locate_exe = os.path.join(build, "vistrel-locate")
    folder = tempfile.mkdtemp(prefix="vistrel-bench-")
    for seed in range(1, args.photos + 1):
        subprocess.run([os.path.join(build, "vistrel-render-sample"),
                        os.path.join(folder, "photo-%03d.png" % seed), str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
    print("%d photos of 1280 x 720 in %s; CPUs %s; fastest of %d" %
          (args.photos, folder, args.cpus, args.repeats))

    print("\n1. vistrel.batch throughput, cluster up and networks loaded")
    throughput = {}
    tool_throughput = {}
    for workers in WORKER_COUNTS:
        best = min(
            float(subprocess.run(pinned(args.cpus, [python, "-c", THROUGHPUT, str(workers),
                                                     folder]),
                                 check=True, env=env, capture_output=True, text=True)
                  .stderr.strip().splitlines()[-1])
            for _ in range(args.repeats))
        throughput[workers] = args.photos / best
        first = ",".join(str(c) for c in cpu_list(args.cpus)[:workers])
        tool = min(wall(pinned(first, [locate_exe, "--jobs", str(workers), folder]), env)
                   for _ in range(args.repeats))
        tool_throughput[workers] = args.photos / tool
        print("   %d worker(s): %6.2f s, %6.2f photos/s, %.2f x linear; vistrel-locate on %s: "
              "%6.2f s, %.2f x linear" %
              (workers, best, throughput[workers],
               throughput[workers] / (workers * throughput[1]), first, tool,
               tool_throughput[workers] / (workers * tool_throughput[1])))

    print("\n2. whole command: vistrel.batch --workers N / vistrel-locate --jobs N")
    cores = cpu_count(args.cpus)
    for workers in WORKER_COUNTS:
        share = max(1, cores // workers)
        batch = [python, "-m", "vistrel.batch", "--workers", str(workers), folder]
        shared = batch + ["--torch-threads", str(min(share, 2)), "--opencv-threads", str(share)]
        theirs = min(wall(pinned(args.cpus, [locate_exe, "--jobs", str(workers), folder]), env)
                     for _ in range(args.repeats))
        ours = min(wall(pinned(args.cpus, batch), env) for _ in range(args.repeats))
        same = min(wall(pinned(args.cpus, shared), env) for _ in range(args.repeats))
        print("   N = %d: one thread each %6.2f s, the tool's threads (%d, %d) %6.2f s / "
              "vistrel-locate %6.2f s = %.2f, %.2f" % (workers, ours, min(share, 2), share, same,
                                                       theirs, ours / theirs, same / theirs))

    print("\n3. one photo, one CPU, one thread each: Locator.locate / the C++ call")
    one_cpu = args.cpus.split(",")[0].split("-")[0]
    photo = os.path.join(folder, "photo-001.png")
    calls = 15
    ours = min(float(subprocess.run(pinned(one_cpu, [python, "-c", LOCATE, photo, str(calls)]),
                                    check=True, env=env, capture_output=True, text=True).stdout)
               for _ in range(args.repeats))
    lines = subprocess.run(pinned(one_cpu, [locate_exe, "--jobs", "1", *[photo] * calls]),
                           check=True, capture_output=True, text=True).stdout.splitlines()
    theirs = min(json.loads(line)["seconds"] for line in lines)
    print("   %.1f ms / %.1f ms = %.3f" % (1000 * ours, 1000 * theirs, ours / theirs))


if __name__ == "__main__":
    sys.exit(main())
