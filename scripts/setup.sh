#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the tools need.
# Does nothing when every package is already installed.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config
  libopencv-dev libtorch-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  # vistrel-locate checks JPEG data through libjpeg itself.
  libjpeg62-turbo-dev
  clang libclang-rt-14-dev llvm clang-format
  # Benchmarks only: FastLineDetector (ximgproc) is the detector core's speed peer.
  libopencv-contrib-dev
  # The Python package (python/), its Dask batches and its tests (OpenCV's cv2 reads the
  # test photos, psutil finds the processes a batch starts).
  python3-dev pybind11-dev python3-numpy python3-distributed python3-pytest
  python3-opencv python3-psutil
)
# Retraining the default networks (training/train.sh) also needs Python's torch and
# OpenCV and the photographs its scenes are drawn over; the build does not.
if [ "${1:-}" = "--training" ]; then
  packages+=(python3-torch python3-opencv python3-numpy
    plasma-workspace-wallpapers opencv-doc python3-skimage python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
