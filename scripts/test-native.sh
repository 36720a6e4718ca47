#!/usr/bin/env bash
# Configures, builds and runs the native suite with the given preset (native by default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-native}
# A shared machine limits the build with CMAKE_BUILD_PARALLEL_LEVEL; all cores otherwise.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
