#!/usr/bin/env bash
# The install for one user, as the README gives it (cmake --install BUILD --prefix ~/.local), in a
# home folder of the test's own: the tool, its effect module and the LV2 bundle land in ~/.local,
# and the installed tool renders through the installed module and exports the installed bundle,
# not the build's (the installed ttl is marked to tell them apart), so the clone may go.
#   check-user-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VELOMAR_DRIVE_C="$work/drive_c"
unset XDG_CONFIG_HOME XDG_DATA_HOME LV2_PATH VELOMAR_APO_MODULE DBUS_SESSION_BUS_ADDRESS \
  PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
prefix="$HOME/.local"

cmake --install "$build" --prefix "$prefix" >"$work/install.out" || { cat "$work/install.out" >&2; fail "cmake --install failed"; }
(cd "$prefix" && find . -type f | sort) >"$work/files"
expected=$'./bin/velomar\n./lib/lv2/velomar.lv2/LICENSE\n./lib/lv2/velomar.lv2/manifest.ttl\n./lib/lv2/velomar.lv2/velomar.so\n./lib/lv2/velomar.lv2/velomar.ttl\n./lib/velomar/libvelomar_apo.so'
[ "$(cat "$work/files")" = "$expected" ] || { cat "$work/files" >&2; fail "the install holds other files"; }
echo "ok   cmake --install --prefix ~/.local: the tool, its effect module and the LV2 bundle, nothing else"

velomar="$prefix/bin/velomar"
"$velomar" --version | grep -q "^velomar [0-9]" || fail "the installed tool does not run"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 0.5 sine 1000 vol 0.25
LD_DEBUG=files "$velomar" render --profile "$root/examples/age-65.txt" "$work/tone.wav" \
  "$work/out.wav" >"$work/render.out" 2>"$work/render.err" || { tail -3 "$work/render.err" >&2; fail "the installed tool does not render"; }
grep -q "file=$prefix/lib/velomar/libvelomar_apo.so .*dynamically loaded" "$work/render.err" \
  || fail "render did not load the installed effect module"
echo "ok   the installed tool renders through $prefix/lib/velomar/libvelomar_apo.so"

echo "# installed for this test" >>"$prefix/lib/lv2/velomar.lv2/velomar.ttl"
"$velomar" export pipewire >"$work/export.out" 2>&1 || { cat "$work/export.out" >&2; fail "the installed tool does not export"; }
copy="$HOME/.local/share/velomar/lv2/velomar.lv2"
cmp -s "$copy/velomar.ttl" "$prefix/lib/lv2/velomar.lv2/velomar.ttl" \
  && cmp -s "$copy/velomar.so" "$prefix/lib/lv2/velomar.lv2/velomar.so" \
  || fail "the export did not take the installed bundle"
grep -q "^the plugin is also at $prefix/lib/lv2/velomar.lv2 (LV2 version .*), installed with this tool" \
  "$work/export.out" || { cat "$work/export.out" >&2; fail "the export does not name the installed bundle"; }
"$velomar" export pipewire --remove >/dev/null || fail "export --remove failed"
[ ! -e "$copy" ] && [ -f "$prefix/lib/lv2/velomar.lv2/velomar.so" ] || fail "--remove touched the install"
echo "ok   the installed tool exports the installed bundle; --remove leaves the install"
