#!/usr/bin/env bash
# The release package and its setup program under wine: builds the package of this version (and
# one of a lower version from the same sources, for the upgrade), then checks the zip, silent
# installs, the upgrade (also with the DLL held by a running host), silent uninstalls, both with
# Velomar Settings open (closing and not) and signing,
# each group in fresh wine prefixes seeded with the endpoint fixture. Exits non-zero when any
# check fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

ensure_listed windows release

windows_build=${VELOMAR_WINDOWS_BUILD:-$root/build/windows}
lower_build=${VELOMAR_LOWER_WINDOWS_BUILD:-$root/build/windows-lower}
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-package.XXXXXX")
export VELOMAR_WORK="$work"
export WINEDEBUG=-all
cleanup() {
    end_wine_prefixes "$work"/prefix-*
    rm -rf "$work"
}
trap cleanup EXIT

echo "== the package of this version" >&2
export VELOMAR_PACKAGE_LOG="$work/package.log"
if ! VELOMAR_WINDOWS_BUILD="$windows_build" VELOMAR_DIST="$work/dist" scripts/package-windows.sh >"$VELOMAR_PACKAGE_LOG" 2>&1; then
    tail -n 30 "$VELOMAR_PACKAGE_LOG" >&2
    echo "package checks failed: scripts/package-windows.sh" >&2
    exit 1
fi
version=$(cat "$windows_build/velomar-version.txt")
file_version=$(cat "$windows_build/velomar-file-version.txt")
# The Windows host holds the installed effect during an upgrade, as the audio engine would.
cmake --build "$windows_build" -j "$(velomar_jobs)" --target velomar_raw_host >"$work/host-build.log" 2>&1 ||
    { tail -n 30 "$work/host-build.log" >&2; exit 1; }

# Any version below this one's MAJOR.MINOR.PATCH (before its +build); the same sources built as it
# stand in for an older release.
IFS=. read -r major minor patch <<<"${version%%+*}"
if [ "$patch" -gt 0 ]; then
    lower="$major.$minor.$((patch - 1))"
elif [ "$minor" -gt 0 ]; then
    lower="$major.$((minor - 1)).0"
else
    lower="$((major - 1)).0.0"
fi
echo "== the package of a lower version, $lower (with this build's +N.gHASH), in $lower_build" >&2
# Only the DLL and the tool are built there; the test suites need not be configured.
cmake --preset windows -B "$lower_build" -DVELOMAR_BUILD_TESTS=OFF >/dev/null
if ! VELOMAR_WINDOWS_BUILD="$lower_build" VELOMAR_VERSION_OVERRIDE="$lower" VELOMAR_DIST="$work/dist-lower" \
        scripts/package-windows.sh >"$work/package-lower.log" 2>&1; then
    tail -n 30 "$work/package-lower.log" >&2
    echo "package checks failed: the lower version's package" >&2
    exit 1
fi
lower=$(cat "$lower_build/velomar-version.txt")

export VELOMAR_WINDOWS_BUILD="$windows_build"
export VELOMAR_DIST="$work/dist" VELOMAR_VERSION="$version" VELOMAR_FILE_VERSION="$file_version"
export VELOMAR_LOWER_DIST="$work/dist-lower" VELOMAR_LOWER_VERSION="$lower"

stage() { run_stage "$(basename "$1")" bash "$@"; }
checks=tests/package
stage $checks/check-contents.sh
stage $checks/check-install.sh
stage $checks/check-upgrade.sh
stage $checks/check-uninstall.sh
stage $checks/check-settings-close.sh
stage $checks/check-signing.sh
end_stages "package checks"
