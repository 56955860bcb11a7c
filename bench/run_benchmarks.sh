#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release, BUILD_BENCHMARKS=ON), runs them pinned to two
# cores and prints the figures the performance targets are stated in: the ratios of each
# case to the operation it is compared with, the per-stage share of one 1920 x 1080 call and
# the peak resident memory of one call at 1920 x 1080 and 4032 x 3024.
#
#   bench/run_benchmarks.sh                 CORES=0,1 THREADS=2 by default
#   CORES=0-3 THREADS=4 bench/run_benchmarks.sh
#   VISTREL_BENCH_PHOTO=photo.jpg bench/run_benchmarks.sh
#                                           every case on that photo, resized to its size
set -euo pipefail
cd "$(dirname "$0")/.."

cores="${CORES:-0,1}"
threads="${THREADS:-2}"
build="${BUILD_DIR:-build-bench}"
min_time="${MIN_TIME:-1}"
# Repetitions of every case; the ratios take each case's fastest repetition, the figure least
# disturbed by other work on a shared machine.
reps="${REPS:-3}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target vistrel-bench vistrel-stage-profile >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "== machine"
lscpu | sed -n 's/^Model name: *//p'
echo "cores $cores, threads $threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "photo: ${VISTREL_BENCH_PHOTO:-rendered board scenes}"

echo "== benchmarks"
taskset -c "$cores" "$build/vistrel-bench" --threads="$threads" \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$reps" \
  --benchmark_display_aggregates_only=true --benchmark_out="$out/bench.json" \
  --benchmark_out_format=json 2>/dev/null | grep -E '^(BM_|-|Benchmark)' | grep -v -E '_(mean|stddev|cv) '


echo "== stage profile, one 1920 x 1080 call"
taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" --size=1920x1080 \
  --repeat="${REPEAT:-5}" | tee "$out/stages.txt"

echo "== peak resident memory of one call"
for size in 1920x1080 4032x3024; do
  /usr/bin/time -v taskset -c "$cores" "$build/vistrel-stage-profile" --threads="$threads" \
    --size="$size" --mode=call >/dev/null 2>"$out/time_$size.txt"
  kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$out/time_$size.txt")
  echo "$size $kb" >>"$out/memory.txt"
  awk -v s="$size" -v kb="$kb" 'BEGIN { printf "%s  %.0f MB\n", s, kb / 1024 }'
done

echo "== targets"
python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
runs = {}
for b in json.load(open(out + "/bench.json"))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"].replace("/real_time", "")
    ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    runs[name] = min(runs.get(name, float("inf")), ms)
print("fastest repetition of each case (ms):")
for name, t in runs.items():
    print(f"  {name:52s} {t:10.3f}")
def ratio(a, b): return runs[a] / runs[b]
shares = {}
for line in open(out + "/stages.txt"):
    f = line.split()
    if f and f[0] == "stage" and f[1] != "total":
        shares[f[1]] = float(f[4])
memory = {l.split()[0]: int(l.split()[1]) for l in open(out + "/memory.txt")}
rows = [
    ("enhance_image / sepFilter2D, 1920x1080", ratio("BM_EnhanceImage", "BM_SepFilter2D"), 0.75, ""),
    ("filter_lines_by_rectangle 4000x3000 / 640x480",
     ratio("BM_FilterLinesByRectangle/4000/3000", "BM_FilterLinesByRectangle/640/480"), 1.2, ""),
    ("detect_segments (own gradient) / FastLineDetector, 1920x1080",
     ratio("BM_DetectSegmentsOwnGradient", "BM_FastLineDetector"), 1.5, ""),
    ("candidate search share of one 1920x1080 call", shares["candidate_search"], 5.0, " %"),
    ("peak memory, one 4032x3024 call (GB)", memory["4032x3024"] / 1024.0 / 1024.0, 1.5, " GB"),
]
for name, value, target, unit in rows:
    status = "met" if value <= target else "NOT met"
    print(f"{name:62s} {value:8.3f}{unit:3s} target <= {target}{unit}  {status}")
print(f"{'peak memory, one 1920x1080 call (GB)':62s} {memory['1920x1080'] / 1024.0 / 1024.0:8.3f} GB")
PY
