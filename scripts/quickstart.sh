#!/usr/bin/env bash
# Quick start: installs what is missing, builds the libraries, the tools, the default
# networks and the Python package, renders a sample photo and locates the board in it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$(nproc)" --target vistrel-locate vistrel-render-sample default_networks
# The Python package (build/python), when the build makes it.
if grep -q '^VISTREL_BUILD_PYTHON:BOOL=ON' build/CMakeCache.txt; then
  cmake --build build -j "$(nproc)" --target vistrel_python
fi

mkdir -p build/sample
build/vistrel-render-sample build/sample/sample.png > build/sample/manifest.json
build/vistrel-locate --force --output-dir build/sample build/sample/sample.png

echo
echo "Sample photo:     build/sample/sample.png"
echo "Rectified board:  build/sample/sample.unwarped.png"
echo "Outlined photo:   build/sample/sample.contour.jpg"
echo "Result (JSON):    build/sample/sample.json"
