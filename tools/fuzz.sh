#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for SECONDS,
# starting from the seed corpus in fuzz/corpus/<target>/ (kept unchanged; what a run adds
# goes to build-fuzz/corpus/<target>/). Inputs that fail land in
# build-fuzz/artifacts/<target>/; the script then exits non-zero.
#
#   tools/fuzz.sh SECONDS [TARGET ...]     default: all four targets, one after another
#   FUZZ_JOBS=N tools/fuzz.sh SECONDS      run the targets side by side
#   BUILD_JOBS=N                           parallel compile jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh SECONDS [lsd_fuzzer|candidate_search_fuzzer|pipeline_fuzzer|photo_reader_fuzzer ...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(lsd_fuzzer candidate_search_fuzzer pipeline_fuzzer photo_reader_fuzzer)
fi
jobs=${FUZZ_JOBS:-1}

build=build-fuzz
cxx=${FUZZ_CXX:-clang++}
# Configured on every run, so that a build folder left from an older checkout gets today's
# options.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVISTREL_BUILD_FUZZERS=ON -DBUILD_TESTING=ON -DVISTREL_BUILD_TOOLS=ON \
  -DVISTREL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

# Largest input each target reads in full: a 64 x 64 image and two fields; a few hundred
# segments; a 96 x 96 photo painted by drawing operations; a small image file.
declare -A max_len=([lsd_fuzzer]=12500 [candidate_search_fuzzer]=4096 [pipeline_fuzzer]=4096
  [photo_reader_fuzzer]=16384)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0}
# LibTorch and OpenCV stay on one thread: runs are reproducible and fuzzers side by side
# do not oversubscribe the machine.
export OMP_NUM_THREADS=1 OPENCV_FOR_THREADS_NUM=1

run() {
  local target=$1
  local corpus=$build/corpus/$target artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  local log=$build/fuzz-$target.log
  local status=0
  "$build/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "fuzz/corpus/$target" > "$log" 2>&1 || status=$?
  local execs
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $status -ne 0 ]; then
    echo "$target: FAILED after ${execs:-?} executions (status $status); see $log and $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|runtime error|fuzz check|LSD Error' "$log" | head -5 >&2 || true
    return 1
  fi
  echo "$target: ${execs:-?} executions in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs, no failure"
}

failed=0
if [ "$jobs" -gt 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
  for t in "${targets[@]}"; do run "$t" || failed=1; done
fi
exit $failed
