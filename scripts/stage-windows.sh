#!/usr/bin/env bash
# The Windows build and its checks under wine: builds the windows preset (VelomarAPO.dll, the test
# suites as .exe, the host program), then, in a fresh wine prefix of its own, checks the DLL's
# binary form, runs the suites, calls the registration exports from a host of the published layout,
# registers the DLL and reads the keys back, drives the effect from that host, renders a clip under wine
# and natively and compares them, rewrites the profile while the host plays, and unregisters.
# Exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/ensure-packages.sh cmake make mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine wine64 googletest libcli11-dev nlohmann-json3-dev dpkg-dev \
    debian-archive-keyring curl chromium sox

# The presets' folders unless told otherwise (VELOMAR_WINDOWS_BUILD, VELOMAR_NATIVE_BUILD).
windows_build=${VELOMAR_WINDOWS_BUILD:-$root/build/windows}
native_build=${VELOMAR_NATIVE_BUILD:-$root/build/native}
# A shared machine limits the build with CMAKE_BUILD_PARALLEL_LEVEL; all cores otherwise.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "== building the windows preset in $windows_build" >&2
cmake --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build" -j "$jobs"
# The native side of the comparison: incremental when the native suite has just been built.
echo "== building the native host and module for the comparison in $native_build" >&2
cmake --preset native -B "$native_build" >/dev/null
cmake --build "$native_build" -j "$jobs" --target velomar_raw_host velomar_apo velomar

work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-wine.XXXXXX")
export VELOMAR_WORK="$work"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs in a new prefix
export VELOMAR_WINDOWS_BUILD="$windows_build"
export VELOMAR_NATIVE_BUILD="$native_build"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== making a wine prefix in $WINEPREFIX (the first start takes a while)" >&2
wineboot -i >/dev/null 2>&1
wineserver -w

failed=()
stage() {
    echo "== $*" >&2
    if ! bash "$@"; then failed+=("$(basename "$1") ${*:2}"); fi
}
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

if [ ${#failed[@]} -ne 0 ]; then
    echo "windows checks failed: ${failed[*]}" >&2
    exit 1
fi
echo "windows checks passed" >&2
