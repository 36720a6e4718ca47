#!/usr/bin/env bash
# velomar export pipewire as a listener uses it: the configuration it writes is loaded by a
# PipeWire of the test's own (headless, its own runtime and configuration folders, no audio
# hardware), which then shows the output device with the profile's values as the plugin's controls.
# Exits 77 (skipped) when no PipeWire daemon can run here.
#   check-pipewire.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-pipewire.XXXXXX")
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v pipewire >/dev/null || ! command -v pw-dump >/dev/null; then
  echo "SKIP: no pipewire or pw-dump on this machine" >&2
  exit 77
fi
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
# PipeWire finds the plugin where the export put it, on the default LV2 path.
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS LV2_PATH
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$build/tools/velomar/velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" \
  >"$work/export.out" || fail "velomar export pipewire failed"
conf="$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/velomar.conf"
[ -f "$conf" ] || fail "no configuration at $conf"
[ -f "$HOME/.lv2/velomar.lv2/velomar.so" ] || fail "the plugin is not in ~/.lv2"

pipewire >"$work/pipewire.log" 2>&1 &
daemon=$!
dump=
for _ in $(seq 50); do
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "SKIP: PipeWire does not start here:" >&2
    tail -5 "$work/pipewire.log" >&2
    daemon=
    exit 77
  fi
  if dump=$(timeout 5 pw-dump 2>/dev/null) && grep -q '"velomar_hearing_compensation"' <<<"$dump"; then
    break
  fi
  sleep 0.2
done
grep -q '"velomar_hearing_compensation"' <<<"$dump" || {
  tail -20 "$work/pipewire.log" >&2
  fail "PipeWire shows no Velomar node"
}

python3 - "$dump" <<'PY' || fail "the nodes are not as configured"
import json, sys
objects = json.loads(sys.argv[1])
nodes = [o for o in objects if o.get("type") == "PipeWire:Interface:Node"]
def props(o): return o.get("info", {}).get("props", {})
sink = [n for n in nodes if props(n).get("node.name") == "velomar_hearing_compensation"]
assert sink and props(sink[0]).get("media.class") == "Audio/Sink", "no Audio/Sink named velomar"
assert props(sink[0]).get("node.description") == "Velomar hearing compensation", props(sink[0])
expected = {"form": 1, "left_250": 20, "left_500": 25, "left_1000": 35, "left_2000": 50,
            "left_4000": 60, "right_250": 15, "right_500": 25, "right_1000": 30,
            "right_2000": 45, "right_4000": 55}
seen = {}
for n in nodes:
    for p in n.get("info", {}).get("params", {}).get("Props", []):
        values = p.get("params", [])
        for name, value in zip(values[::2], values[1::2]):
            if isinstance(name, str) and name.startswith("velomar:"):
                seen[name[len("velomar:"):]] = value
for name, value in expected.items():
    assert abs(seen.get(name, float("nan")) - value) < 1e-6, (name, seen.get(name))
print("ok   PipeWire runs the plugin as \"Velomar hearing compensation\" with the profile's levels")
PY
