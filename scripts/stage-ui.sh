#!/usr/bin/env bash
# The settings page in a real browser: Debian's chromium, driven headless by playwright-core (from
# npm, through its lock file), against velomar ui of the native build. Keeps a screenshot of the
# page in the build folder (build/native/ui-artefacts/settings-page.png).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
ensure_listed ui browser
native_build=${VELOMAR_NATIVE_BUILD:-$root/build/native}
cmake --preset native -B "$native_build" >/dev/null
cmake --build "$native_build" -j "$(velomar_jobs)" --target velomar velomar_apo

modules="$native_build/ui-browser-tests"
tests/ui/browser/install-modules.sh "$modules"
cp tests/ui/browser/*.test.mjs "$modules/"

export VELOMAR_TOOL="$native_build/tools/velomar/velomar"
export VELOMAR_EXAMPLES="$root/examples"
export VELOMAR_ARTEFACTS="$native_build/ui-artefacts"
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
cd "$modules"
node --test --test-reporter=spec ./*.test.mjs
echo "screenshot of the page: $VELOMAR_ARTEFACTS/settings-page.png" >&2
