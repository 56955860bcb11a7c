#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release, VISTREL_BUILD_BENCHMARKS=ON), runs them pinned
# to two cores and prints the figures the performance targets are stated in: the ratios of each
# case to the operation it is compared with, the per-stage share of one 1920 x 1080 call and
# the peak resident memory of one call at 1920 x 1080 and 4032 x 3024, and the command-line
# tool's call at 4032 x 3024 against 1920 x 1080 (time, stage by stage, and memory).
#
#   bench/run_benchmarks.sh                 CORES=0,1 THREADS=2 by default
#   CORES=0-3 THREADS=4 bench/run_benchmarks.sh
#   VISTREL_BENCH_PHOTO=photo.jpg bench/run_benchmarks.sh
#                                           every case on that photo, resized to its size
# Also: BUILD_DIR (build-bench), JOBS (6, build jobs), MIN_TIME (1, seconds a case runs),
# REPS (3, repetitions of each case), REPEAT (5, repeats of the stage profile), COMPARE_REPEAT
# (15, repeats of the comparison of sizes).
#
# Any step that fails stops the script with its own messages and status 1: no figure is
# printed from a run that did not complete.
set -euo pipefail

fail() {
  echo "run_benchmarks: $*" >&2
  exit 1
}

# A photo named relative to the caller's folder is found before the script moves to the
# project's root.
if [ -n "${VISTREL_BENCH_PHOTO:-}" ]; then
  [ -r "$VISTREL_BENCH_PHOTO" ] || fail "cannot read VISTREL_BENCH_PHOTO=$VISTREL_BENCH_PHOTO"
  VISTREL_BENCH_PHOTO="$(realpath "$VISTREL_BENCH_PHOTO")"
  export VISTREL_BENCH_PHOTO
fi
cd "$(dirname "$0")/.."

cores="${CORES:-0,1}"
threads="${THREADS:-2}"
build="${BUILD_DIR:-build-bench}"
min_time="${MIN_TIME:-1}"
# Repetitions of every case; the ratios take each case's fastest repetition, the figure least
# disturbed by other work on a shared machine.
reps="${REPS:-3}"
command -v /usr/bin/time >/dev/null || fail "/usr/bin/time is needed for the memory figures (apt install time)"

# The CPUs asked for must all be there: taskset quietly drops those the machine or the
# container does not have, and the figures would then be taken on fewer cores than printed.
listed=$(python3 - "$cores" 2>/dev/null <<'PY'
import sys
cpus = set()
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    cpus.update(range(int(lo), int(hi or lo) + 1))
print(len(cpus))
PY
) || fail "CORES=$cores is not a CPU list (e.g. 0,1 or 0-3)"
# nproc would also count down to OMP_NUM_THREADS or OMP_THREAD_LIMIT.
available=$(taskset -c "$cores" env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc 2>/dev/null) || fail "cannot run on CORES=$cores"
[ "$available" = "$listed" ] ||
  fail "CORES=$cores lists $listed CPUs but only $available of them can be used here"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# Runs a step with its output in $out/<name>.log, printed when the step fails.
step() {
  local name="$1"
  shift
  if ! "$@" >"$out/$name.log" 2>&1; then
    cat "$out/$name.log" >&2
    fail "step '$name' failed: $*"
  fi
}

step configure cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVISTREL_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
step build cmake --build "$build" -j"${JOBS:-6}" --target vistrel-bench vistrel-stage-profile

echo "== machine"
lscpu | sed -n 's/^Model name: *//p'
echo "cores $cores ($available CPUs), threads $threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "photo: ${VISTREL_BENCH_PHOTO:-rendered board scenes}"

echo "== benchmarks"
step bench taskset -c "$cores" "$build/vistrel-bench" --threads="$threads" \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$reps" \
  --benchmark_display_aggregates_only=true --benchmark_out="$out/bench.json" \
  --benchmark_out_format=json
grep -E '^(BM_|-|Benchmark)' "$out/bench.log" | grep -v -E '_(mean|stddev|cv) ' || true

echo "== stage profile, one 1920 x 1080 call"
step stages taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" \
  --size=1920x1080 --repeat="${REPEAT:-5}"
cat "$out/stages.log"
grep -q '^found 1$' "$out/stages.log" || echo "warning: no board found in the stage profile's call"

echo "== the command-line tool's call, 4032 x 3024 against 1920 x 1080 (its default settings)"
# The two sizes in turn within each repeat, so that the machine's load falls on both alike.
step compare taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" \
  --mode=compare --repeat="${COMPARE_REPEAT:-15}"
cat "$out/compare.log"

echo "== peak resident memory of one call"
# The driver reads the scene from a file written by a process of its own: rendering a large
# scene takes more memory than the call, and would otherwise be the figure measured.
for size in 1920x1080 4032x3024; do
  photo="${VISTREL_BENCH_PHOTO:-}"
  if [ -z "$photo" ]; then
    photo="$out/scene_$size.png"
    step "render_$size" "$build/vistrel-stage-profile" --size="$size" --mode=render --out="$photo"
  fi
  step "memory_$size" env VISTREL_BENCH_PHOTO="$photo" /usr/bin/time -v \
    taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" --size="$size" \
    --mode=call
  kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$out/memory_$size.log")
  found=$(sed -n 's/^found //p' "$out/memory_$size.log")
  [ -n "$kb" ] && [ -n "$found" ] || fail "no memory figure for $size"
  echo "$size $kb $found" >>"$out/memory.txt"
  awk -v s="$size" -v kb="$kb" -v f="$found" \
    'BEGIN { printf "%s  %.0f MiB (%.3f GB)%s\n", s, kb / 1024, kb * 1024 / 1e9, f == "1" ? "" : "  (no board found)" }'
done
echo "== peak resident memory of one call with the command-line tool's settings"
for size in 1920x1080 4032x3024; do
  photo="${VISTREL_BENCH_PHOTO:-$out/scene_$size.png}"
  step "tool_memory_$size" env VISTREL_BENCH_PHOTO="$photo" /usr/bin/time -v \
    taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" --size="$size" \
    --mode=tool-call
  kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$out/tool_memory_$size.log")
  [ -n "$kb" ] || fail "no tool memory figure for $size"
  echo "$size $kb" >>"$out/tool_memory.txt"
  awk -v s="$size" -v kb="$kb" 'BEGIN { printf "%s  %.0f MiB (%.3f GB)\n", s, kb / 1024, kb * 1024 / 1e9 }'
done

echo "== targets"
python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
runs = {}
unfound = set()
for b in json.load(open(out + "/bench.json"))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"].replace("/real_time", "")
    ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    runs[name] = min(runs.get(name, float("inf")), ms)
    if b.get("found") == 0:
        unfound.add(name)
print("fastest repetition of each case (ms):")
for name, t in runs.items():
    print(f"  {name:52s} {t:10.3f}{'  (no board found)' if name in unfound else ''}")
def ratio(a, b): return runs[a] / runs[b]
shares = {}
for line in open(out + "/stages.log"):
    f = line.split()
    if f and f[0] == "stage" and f[1] != "total":
        shares[f[1]] = float(f[4])
memory = {}
for line in open(out + "/memory.txt"):
    size, kb, found = line.split()
    memory[size] = (int(kb) * 1024 / 1e9, found == "1")
rows = [
    ("enhance_image / sepFilter2D, 1920x1080", ratio("BM_EnhanceImage", "BM_SepFilter2D"), 0.75, ""),
    ("filter_lines_by_rectangle 4000x3000 / 640x480",
     ratio("BM_FilterLinesByRectangle/4000/3000", "BM_FilterLinesByRectangle/640/480"), 1.2, ""),
    ("  the same segments centred on the 4000x3000 image",
     ratio("BM_FilterLinesByRectangleCentred/4000/3000", "BM_FilterLinesByRectangle/640/480"),
     1.2, ""),
    ("detect_segments (own gradient) / FastLineDetector, 1920x1080",
     ratio("BM_DetectSegmentsOwnGradient", "BM_FastLineDetector"), 1.5, ""),
    ("candidate search share of one 1920x1080 call", shares["candidate_search"], 5.0, " %"),
    ("peak memory, one 4032x3024 call (GB)", memory["4032x3024"][0], 1.5, " GB"),
]
call_ratio = None
for line in open(out + "/compare.log"):
    f = line.split()
    if f and f[0] == "call":
        call_ratio = float(f[-1])
if call_ratio is None:
    sys.exit("run_benchmarks: no call ratio in the comparison of sizes")
tool_memory = {}
for line in open(out + "/tool_memory.txt"):
    size, kb = line.split()
    tool_memory[size] = int(kb)
rows += [
    ("tool's call, time 4032x3024 / 1920x1080 (medians)", call_ratio, 1.3, ""),
    ("tool's call, peak memory 4032x3024 / 1920x1080",
     tool_memory["4032x3024"] / tool_memory["1920x1080"], 1.3, ""),
]
for name, value, target, unit in rows:
    status = "met" if value <= target else "NOT met"
    print(f"{name:62s} {value:8.3f}{unit:3s} target <= {target}{unit}  {status}")
print(f"{'peak memory, one 1920x1080 call (GB)':62s} {memory['1920x1080'][0]:8.3f} GB")
# A call that finds no board skips the warp and the drawing, so its figures are not those of
# a located board.
for size, (_, found) in memory.items():
    if not found:
        print(f"warning: no board found in the {size} memory call")
for name in sorted(unfound):
    print(f"warning: no board found in {name}")
PY
