#!/usr/bin/env bash
# Prepares FOLDER for running browser tests in it: playwright-core as the lock file pins it
# (installed again only when the lock file changed) and the tests' shared module. The caller copies
# its own test files in after it.
#   install-modules.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
modules=${1:?usage: install-modules.sh FOLDER}
mkdir -p "$modules"
cp "$here/package.json" "$here/package-lock.json" "$modules/"
if ! cmp -s "$here/package-lock.json" "$modules/node_modules/.package-lock.json.installed" 2>/dev/null; then
    (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$modules/node_modules/.package-lock.json.installed"
fi
cp "$here/settings_browser.mjs" "$modules/"
