#!/usr/bin/env bash
# The test suite a second time, built with AddressSanitizer + UndefinedBehaviorSanitizer
# (GCC, every report fatal, leaks checked at exit); the multi-threaded tests under
# ThreadSanitizer; then a short run of each fuzz target (clang + libFuzzer, tools/fuzz.sh).
# Expects the packages of scripts/setup.sh.
#
#   scripts/test-sanitizers.sh            FUZZ_SECONDS=30 by default; 0 skips the fuzzers
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

# Benchmarks are not run here; the tools stay on because they write the default networks
# that the end-to-end, hostile-input and parallel tests load.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=address \
  -DBUILD_TESTING=ON -DBUILD_TOOLS=ON -DBUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: the tests that run detections on several threads at once, and the regions
# grown on strips in parallel.
tsan_tests=(vistrel_parallel_use_test segmora_lsd_test)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=thread \
  -DBUILD_TESTING=ON -DBUILD_TOOLS=ON -DBUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}" vistrel_networks
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/sanitizers/tsan.supp" \
  build-tsan/tests/vistrel_parallel_use_test
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/sanitizers/tsan.supp" \
  build-tsan/tests/segmora_lsd_test --gtest_filter='*Concurrent*:SeedRegions*'

if [ "$fuzz_seconds" -gt 0 ]; then
  tools/fuzz.sh "$fuzz_seconds"
fi
echo "Sanitizer tests passed."
