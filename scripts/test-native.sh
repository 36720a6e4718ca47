#!/usr/bin/env bash
# Configures, builds and runs the native suite with the given preset (native by default).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
preset=${1:-native}
jobs=$(velomar_jobs)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
