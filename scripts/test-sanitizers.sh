#!/usr/bin/env bash
# The test suite a second time, built with AddressSanitizer + UndefinedBehaviorSanitizer
# (GCC, every report fatal, leaks checked at exit); the multi-threaded tests under
# ThreadSanitizer; then a short run of each fuzz target (clang + libFuzzer, tools/fuzz.sh).
# Expects the packages of scripts/setup.sh.
#
#   scripts/test-sanitizers.sh            FUZZ_SECONDS=30 by default; 0 skips the fuzzers
#   JOBS=N                                build and test jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}

# Benchmarks are not run here; the tools stay on for their own tests and for the classical
# networks they write, which the end-to-end and detection-identity tests load.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=address \
  -DBUILD_TESTING=ON -DVISTREL_BUILD_TOOLS=ON -DVISTREL_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: the tests labelled "threads" where they are defined (detections on several
# threads at once, the regions grown on strips in parallel); the target threads_tests builds
# just those executables and what they load.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=thread \
  -DBUILD_TESTING=ON -DVISTREL_BUILD_TOOLS=OFF -DVISTREL_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target threads_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan -L threads --no-tests=error --output-on-failure -j "$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  BUILD_JOBS="${BUILD_JOBS:-$jobs}" tools/fuzz.sh "$fuzz_seconds"
fi
echo "Sanitizer tests passed."
