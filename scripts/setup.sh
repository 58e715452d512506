#!/usr/bin/env bash
# Installs what the build needs and is missing (Debian packages), then
# configures and builds the toolkit: build/ (normal) and, with --sanitize,
# build-san/ (AddressSanitizer + UndefinedBehaviorSanitizer). With
# --configure-only the trees are configured and the caller builds the targets
# it needs (scripts/main.sh). Builds use every core of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
build=1
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --configure-only) build=0 ;;
    *) echo "setup: unknown option $arg (--sanitize, --configure-only)" >&2; exit 2 ;;
  esac
done

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v nm >/dev/null || need+=(binutils)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The analysis layer and the Python package: data files (NeXus over HDF4 and
# HDF5), minimiser (Ceres, and Boost.Math for the χ² p-value), expressions,
# fit files, JSON, plots, spectra, the spin-dynamics engine (Eigen), and the
# extension with its tests; MkDocs for the documentation; clang for the fuzz
# harnesses.
pkg_of() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || need+=("$1"); }
for p in libnexus-dev nexus-tools libhdf5-dev hdf5-tools libhdf4-dev libtirpc-dev libceres-dev libmuparser-dev \
         libboost-dev libtomlplusplus-dev nlohmann-json3-dev libeigen3-dev libplplot-dev plplot-driver-cairo libfftw3-dev \
         pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib mkdocs \
         clang libclang-rt-14-dev libpng-dev libjs-jquery libjs-jquery-flot chromium; do
  pkg_of "$p"
done
# The cluster path's tests (a dask.distributed LocalCluster) and the fit
# benchmark's references (iminuit, scipy).
for p in python3-distributed python3-iminuit python3-scipy; do
  pkg_of "$p"
done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[ "$build" -eq 1 ] && cmake --build build -j "$jobs"
if [ "$sanitize" -eq 1 ]; then
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_SANITIZE=ON -DTOOLKIT_BENCHMARKS=OFF >/dev/null
  [ "$build" -eq 1 ] && cmake --build build-san -j "$jobs"
fi
exit 0
