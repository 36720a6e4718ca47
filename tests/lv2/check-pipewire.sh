#!/usr/bin/env bash
# velomar export pipewire as a listener uses it, in a PipeWire of the test's own (pipewire-lib.sh:
# headless, a null sink, no audio hardware and none of the user's configuration): the device
# appears with the profile's values; a new profile reaches the playing device with no restart and
# no silence; status tells whether the export agrees with the installed profile; --device names
# the sink; --remove leaves the folders as they were; a missing plugin leaves PipeWire playing.
# Exits 77 (skipped) when no PipeWire daemon can run here.
#   check-pipewire.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-pipewire.XXXXXX")
velomar="$build/tools/velomar/velomar"
conf="$work/home/.config/pipewire/pipewire.conf.d/velomar.conf"
fail() { echo "FAIL: $*" >&2; tail -5 "$work/pipewire.log" >&2 || true; exit 1; }
for tool in pipewire pw-dump pw-cli pw-link pw-play pw-record sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool on this machine" >&2; exit 77; }
done
source "$root/tests/lv2/pipewire-lib.sh"
trap 'stop_pipewire; [ -n "${KEEP:-}" ] && cp -r "$work" "$KEEP"; rm -rf "$work"' EXIT

# The folders an export writes into, file by file with their contents.
folders() {
  (cd "$HOME" && { find .config .lv2 -type f -exec sha256sum {} + 2>/dev/null; \
    find .config .lv2 -type d 2>/dev/null; } || true) | sort
}
# The Velomar node's plugin controls as "name=value" words.
node_controls() {
  timeout 5 pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    for p in o.get("info", {}).get("params", {}).get("Props", []):
        v = p.get("params", [])
        print(" ".join(f"{n[8:]}={x:g}" for n, x in zip(v[::2], v[1::2])
                       if isinstance(n, str) and n.startswith("velomar:")), end="")'
}
# The longest run of silent samples while the tone sounds (from the first to the last sample
# above 0.01, so that the filters' decaying tail is not counted), the peak and the samples over
# full scale, read as written (sox would clip them).
capture_figures() {
  python3 - "$1" <<'PY'
import array, sys
data = open(sys.argv[1], "rb").read()
at, body = 12, b""
while at + 8 <= len(data):
    size = int.from_bytes(data[at + 4:at + 8], "little")
    if data[at:at + 4] == b"data":
        body = data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
        break
    at += 8 + size + (size & 1)
s = array.array("f", body[:len(body) // 4 * 4])
loud = [i for i, x in enumerate(s) if abs(x) > 0.01]
run = longest = 0
for x in s[loud[0]:loud[-1]] if loud else []:
    run = run + 1 if abs(x) <= 1e-6 else 0
    longest = max(longest, run)
print(longest, max((abs(x) for x in s), default=0.0), sum(1 for x in s if abs(x) > 1.0))
PY
}
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 4 sine 1000 vol 0.25
before=$(folders)

"$velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" >"$work/export.out" \
  || fail "velomar export pipewire failed"
grep -q "flags = \[ nofail \]" "$conf" || fail "the module is not loaded with nofail"
[ -f "$HOME/.lv2/velomar.lv2/velomar.so" ] || fail "the plugin is not in ~/.lv2"
if ! start_pipewire; then
  echo "SKIP: PipeWire does not start here:" >&2
  tail -5 "$work/pipewire.log" >&2
  exit 77
fi
for _ in $(seq 30); do [ -n "$(node_id velomar_hearing_compensation)" ] && break; sleep 0.1; done
node=$(node_id velomar_hearing_compensation)
[ -n "$node" ] || fail "PipeWire shows no Velomar node"
timeout 5 pw-dump | python3 -c '
import json, sys
props = [o for o in json.load(sys.stdin) if o["id"] == int(sys.argv[1])][0]["info"]["props"]
assert props.get("media.class") == "Audio/Sink", props
assert props.get("node.description") == "Velomar hearing compensation", props' "$node" \
  || fail "the Velomar node is not the Audio/Sink described"
expected="form=1 age=18 left_250=20 left_500=25 left_1000=35 left_2000=50 left_4000=60"
expected+=" right_250=15 right_500=25 right_1000=30 right_2000=45 right_4000=55 enabled=1"
[ "$(node_controls)" = "$expected" ] || fail "the node's controls are $(node_controls)"
echo "ok   PipeWire runs the plugin as \"Velomar hearing compensation\" with the profile's levels"

# status: the export and the running node against the installed profile (none yet: no loss).
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire export $conf: to the default device, with other values" "$work/status.out" \
  && grep -q "^pipewire node $node (velomar_hearing_compensation) plays with other values" \
    "$work/status.out" || { cat "$work/status.out" >&2; fail "status does not tell the disagreement"; }
echo "ok   status: the export and node $node differ from the installed profile"

# A new profile while a tone plays through Velomar: the same daemon, new values, no silence.
dsp_ports velomar_hearing_compensation Input
dsp_ports velomar_hearing_compensation.output Output
link_all velomar_hearing_compensation.output test_sink || fail "cannot link Velomar to the sink"
play_tone test_player "$work/tone.wav"
link_all test_player velomar_hearing_compensation || fail "cannot link the player to Velomar"
record_from test_sink "$work/live.wav" || fail "cannot record the sink"
sleep 1.5
"$velomar" profile age 70 >"$work/profile.out" || fail "velomar profile age 70 failed"
finish_recording
grep -q "Velomar now uses it for every sound played through the PipeWire device" "$work/profile.out" \
  || { cat "$work/profile.out" >&2; fail "velomar profile does not say the device uses it"; }
kill -0 "$pipewire_pid" || fail "PipeWire stopped"
[ "$(node_id velomar_hearing_compensation)" = "$node" ] || fail "the Velomar node was made again"
expected="form=0 age=70 left_250=0 left_500=0 left_1000=0 left_2000=0 left_4000=0"
expected+=" right_250=0 right_500=0 right_1000=0 right_2000=0 right_4000=0 enabled=1"
[ "$(node_controls)" = "$expected" ] || fail "the node's controls are $(node_controls)"
grep -q "control = { form = 0 age = 70 " "$conf" || fail "the export does not keep age 70"
read -r silent peak _ < <(capture_figures "$work/live.wav")
[ "$silent" -lt 96 ] || fail "the sound stopped for $silent samples when the profile changed"
python3 -c "import sys; sys.exit(not 0.05 < $peak <= 1.0)" || fail "capture peak $peak"
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire node $node (velomar_hearing_compensation) plays with the installed profile's" \
  "$work/status.out" || { cat "$work/status.out" >&2; fail "status does not tell the agreement"; }
echo "ok   velomar profile age 70 reached node $node while it played: longest silence $silent samples, peak $peak, no restart"

# --device: a sink by its description; one that does not exist is refused.
"$velomar" export pipewire --device "Test sink" >"$work/device.out" || fail "--device \"Test sink\" failed"
grep -q 'target.object = "test_sink"' "$conf" || fail "the export does not go to test_sink"
grep -q "Velomar now uses it" "$work/device.out" || fail "a new export does not reach the running device"
if "$velomar" export pipewire --device "No such sink" 2>"$work/device.err"; then
  fail "--device accepted a device that does not exist"
fi
grep -q 'no output device "No such sink"; the devices are "Test sink" (test_sink), "Test mono" (test_mono)' \
  "$work/device.err" \
  || fail "--device: $(cat "$work/device.err")"
grep -q 'target.object = "test_sink"' "$conf" || fail "a refused --device changed the export"
echo "ok   --device by description goes to test_sink; an unknown device is refused"

# --remove while PipeWire runs: the device goes at once, the folders are as before the export.
"$velomar" export pipewire --remove >"$work/remove.out" || fail "export --remove failed"
kill -0 "$pipewire_pid" || fail "PipeWire stopped on --remove"
[ -z "$(node_id velomar_hearing_compensation)" ] || fail "the Velomar node still runs"
diff <(echo "$before") <(folders) >&2 || fail "--remove left the folders otherwise than before"
echo "ok   --remove: no Velomar node, PipeWire running, the configuration folders as before"

# A mono device: PipeWire mixes the two limited channels into one within full scale.
stop_pipewire
"$velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" >/dev/null \
  || fail "velomar export pipewire failed"
start_pipewire || fail "PipeWire does not start"
for _ in $(seq 30); do [ -n "$(node_id velomar_hearing_compensation)" ] && break; sleep 0.1; done
sox -n -r 48000 -c 2 -b 16 "$work/loud.wav" synth 2 sine 1000 vol 0.5
dsp_ports velomar_hearing_compensation Input
dsp_ports velomar_hearing_compensation.output Output MONO
link_all velomar_hearing_compensation.output test_mono MONO || fail "cannot link Velomar to the mono sink"
play_tone test_player "$work/loud.wav"
link_all test_player velomar_hearing_compensation || fail "cannot link the player to Velomar"
record_from test_mono "$work/mono.wav" MONO || fail "cannot record the mono sink"
finish_recording
read -r silent peak over < <(capture_figures "$work/mono.wav")
[ "$over" -eq 0 ] || fail "the mono device got $over samples over full scale (peak $peak)"
python3 -c "import sys; sys.exit(not 0.5 < $peak <= 1.0)" || fail "mono capture peak $peak"
echo "ok   a mono device gets the mix within full scale: peak $peak, 0 samples over"

# A missing plugin: PipeWire starts all the same and plays to the sink.
stop_pipewire
rm -r "$HOME/.lv2/velomar.lv2"
start_pipewire || fail "PipeWire does not start without the plugin"
play_tone test_player "$work/tone.wav"
link_all test_player test_sink || fail "cannot link the player to the sink"
record_from test_sink "$work/plain.wav" || fail "cannot record the sink"
finish_recording
kill -0 "$pipewire_pid" || fail "PipeWire stopped without the plugin"
read -r silent peak _ < <(capture_figures "$work/plain.wav")
python3 -c "import sys; sys.exit(not 0.2 < $peak < 0.3)" || fail "without the plugin the sink got peak $peak"
echo "ok   without the plugin PipeWire runs and plays: peak $peak, longest silence $silent samples"
