#!/usr/bin/env bash
# The project's test command: installs what is missing, configures, builds, runs every
# test, installs the package into build/install and builds a consumer against it.
#
#   scripts/test.sh                                 warnings are shown, the build goes on
#   VISTREL_WARNINGS_AS_ERRORS=ON scripts/test.sh   a warning stops the build (what CI runs)
#   JOBS=N                                          build and test jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
scripts/setup.sh

# Warnings are errors in CI only: another compiler release may warn where this one does not,
# and a user's build should not fail for it.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVISTREL_WARNINGS_AS_ERRORS="${VISTREL_WARNINGS_AS_ERRORS:-OFF}"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The installed package must serve an outside CMake project.
rm -rf build/install build/consumer
cmake --install build --prefix build/install > /dev/null
cmake -S examples/consumer -B build/consumer -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$PWD/build/install"
cmake --build build/consumer -j "$jobs"
if [ -f build/install/share/vistrel/models/backbone.pt ]; then
  # The package's own record of where its networks went.
  build/consumer/consumer
  # A rendered board, read from a file as a host reads its photos, is found.
  if [ -x build/vistrel-render-sample ]; then
    build/vistrel-render-sample build/consumer/sample.png > /dev/null
    found=$(build/consumer/consumer build/install/share/vistrel/models build/consumer/sample.png)
    echo "$found"
    [ "$found" = "found: true" ]
    # The installed Python package finds its libraries and its networks by itself.
    python_dir=$(find build/install -path '*-packages/vistrel/__init__.py' -printf '%h\n' -quit)
    if [ -n "$python_dir" ]; then
      PYTHONPATH="$(dirname "$python_dir")" /usr/bin/python3 -c \
        'import sys, vistrel; assert vistrel.locate_file(sys.argv[1]).found' build/consumer/sample.png
    fi
  fi
fi
echo "All tests passed."
