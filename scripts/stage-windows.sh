#!/usr/bin/env bash
# The Windows build and its checks under wine: builds the windows preset (VelomarAPO.dll, the test
# suites as .exe, the host program), then, in a fresh wine prefix of its own, checks the DLL's
# binary form, runs the suites, calls the registration exports from a host of the published layout,
# registers the DLL and reads the keys back, drives the effect from that host, renders a clip under wine
# and natively and compares them, rewrites the profile while the host plays, and unregisters.
# Exits non-zero when any check fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

ensure_listed windows

# The presets' folders unless told otherwise (VELOMAR_WINDOWS_BUILD, VELOMAR_NATIVE_BUILD).
windows_build=${VELOMAR_WINDOWS_BUILD:-$root/build/windows}
native_build=${VELOMAR_NATIVE_BUILD:-$root/build/native}
jobs=$(velomar_jobs)
echo "== building the windows preset in $windows_build" >&2
cmake --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build" -j "$jobs"
# The native side of the comparison: incremental when the native suite has just been built.
echo "== building the native host and module for the comparison in $native_build" >&2
cmake --preset native -B "$native_build" >/dev/null
cmake --build "$native_build" -j "$jobs" --target velomar_raw_host velomar_apo velomar

work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-wine.XXXXXX")
export VELOMAR_WORK="$work"
export VELOMAR_WINDOWS_BUILD="$windows_build"
export VELOMAR_NATIVE_BUILD="$native_build"
cleanup() {
    end_wine_prefixes "$work/prefix"
    rm -rf "$work"
}
trap cleanup EXIT
start_wine_prefix "$work/prefix"

stage() { run_stage "$(basename "$1") ${*:2}" bash "$@"; }
checks=tests/wine
stage $checks/check-binary.sh
stage $checks/run-suites.sh
stage $checks/check-render.sh dll
stage $checks/check-sdk-host.sh registration
stage $checks/registration.sh register
stage $checks/check-sdk-host.sh session
stage $checks/check-render.sh registered
stage $checks/check-live-reload.sh
stage $checks/check-live-reload.sh utf-16
stage $checks/check-live-reload.sh plain 44100 441
stage $checks/registration.sh unregister
stage $checks/check-velomar-exe.sh
stage $checks/check-velomar-ui.sh
stage $checks/check-profile-reload.sh
end_stages "windows checks"
