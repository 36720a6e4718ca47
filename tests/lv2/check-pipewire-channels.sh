#!/usr/bin/env bash
# velomar export pipewire's channels and bypass in a PipeWire of the test's own (pipewire-lib.sh:
# headless, null sinks, no audio hardware and none of the user's configuration), Velomar's own
# client started by hand as the tool says where no systemd runs. The player sends
# some channels through the Velomar node and copies of them through a filter-chain of PipeWire's
# own copy plugins into the same capture sink, so that the Velomar path's delay is measured
# against the same path without the plugin:
#   - velomar bypass on, stereo: the running node takes it; FL and FR are the input exactly, 512
#     frames later than the copies; bypass off while it plays: no silence;
#   - a 5.1 device: the export has its six channels; FL and FR compensated, the other four the
#     input exactly, 512 frames later than the copies; bypassed, all six so.
# Exits 77 (skipped) when no PipeWire daemon can run here.
#   check-pipewire-channels.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-pipewire-channels.XXXXXX")
velomar="$build/tools/velomar/velomar"
conf="$work/home/.config/pipewire/velomar.conf"
plugins="$work/home/.local/share/velomar/lv2"
for tool in pipewire pw-dump pw-cli pw-link pw-play pw-record; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool on this machine" >&2; exit 77; }
done
source "$root/tests/lv2/pipewire-lib.sh"
export VELOMAR_DRIVE_C="$work/drive_c"
trap 'stop_client; stop_pipewire; [ -n "${KEEP:-}" ] && cp -r "$work" "$KEEP"; rm -rf "$work"' EXIT
# A 5.1 device (its channels in ALSA's order) to export for, a sink of eight channels to capture
# from, and the reference paths: a copy plugin (the graph made once per channel) on RL RR and on
# SL SR.
reference_chain() {
  cat <<CONF
  { name = libpipewire-module-filter-chain
    args = { node.description = "Reference $1 $2"
             filter.graph = { nodes = [ { type = builtin name = copy label = copy } ] }
             audio.channels = 2 audio.position = [ $1 $2 ]
             capture.props = { node.name = "test_reference_$1" media.class = Audio/Sink }
             playback.props = { node.name = "test_reference_$1.output" node.passive = true } } }
CONF
}
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/test-surround.conf" <<CONF
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test_51"
             node.description = "Test 5.1" media.class = Audio/Sink
             audio.position = [ FL FR RL RR FC LFE ] object.linger = true
             adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test_capture"
             node.description = "Test capture" media.class = Audio/Sink
             audio.position = [ FL FR FC LFE RL RR SL SR ] object.linger = true
             adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
]
context.modules = [
$(reference_chain RL RR)
$(reference_chain SL SR)
]
CONF
velomar_node=velomar_hearing_compensation


# The Velomar node's bypass control as the node shows it.
node_enabled() {
  timeout 5 pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    for p in o.get("info", {}).get("params", {}).get("Props", []):
        v = p.get("params", [])
        for n, x in zip(v[::2], v[1::2]):
            if n == "velomar:enabled": print(f"{x:g}")'
}

# The player's channels, in the order PipeWire's tools give a file of that many channels by
# default (FL FR RL RR for four, FL FR FC LFE RL RR SL SR for eight), so that none is mapped onto
# another: PLAYER names them, COPIES says which carry a copy of another ("RL=FL RR=FR").

# noise_file FILE: 3 s of independent noise on each of PLAYER's channels that is not a copy, as
# 32-bit float.
noise_file() {
  python3 - "$1" "$PLAYER" "$COPIES" <<'PY'
import random, struct, sys
path, names = sys.argv[1], sys.argv[2].split()
copies = dict(pair.split("=") for pair in sys.argv[3].split())
rate, frames = 48000, 3 * 48000
rows = {}
for c, name in enumerate(names):
    if name not in copies:
        pick = random.Random(7 + c)
        rows[name] = [pick.uniform(-0.25, 0.25) for _ in range(frames)]
columns = [rows[copies.get(name, name)] for name in names]
data = b"".join(struct.pack(f"<{len(columns)}f", *frame) for frame in zip(*columns))
n = len(columns)
fmt = struct.pack("<HHIIHH", 3, n, rate, rate * 4 * n, 4 * n, 32)
open(path, "wb").write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
                       + b"fmt " + struct.pack("<I", len(fmt)) + fmt
                       + b"data" + struct.pack("<I", len(data)) + data)
PY
}

# delays INPUT CAPTURE: for each of PLAYER's channels, "NAME=FRAMES", the frames by which the
# capture's channel of that name follows the input's, or NAME=differs when no part of it is the
# input as it was; each delay holds for the whole second compared, sample for sample.
delays() {
  python3 - "$@" <<'PY'
import array, sys
def samples(path):
    data = open(path, "rb").read()
    at, channels, body = 12, 0, b""
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"fmt ":
            channels = int.from_bytes(data[at + 10:at + 12], "little")
        if data[at:at + 4] == b"data":
            body = data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    s = array.array("f", body[:len(body) // (4 * channels) * 4 * channels])
    return [s[c::channels] for c in range(channels)]
source, capture = samples(sys.argv[1]), samples(sys.argv[2])
out = []
for c, (want, heard) in enumerate(zip(source, capture)):
    # A tenth of a second from the middle of the input, found in the capture where it landed.
    start = len(want) // 2
    at = heard.tobytes().find(want[start:start + 4800].tobytes())
    lag = at // 4 - start
    same = at >= 0 and at % 4 == 0 and all(
        heard[t + lag] == want[t] for t in range(start - 24000, start + 24000))
    out.append(lag if same else "differs")
print(" ".join(f"{name}={lag}" for name, lag in zip(sys.argv[3:], out)))
PY
}

# link_filters POSITIONS COPIED REFERENCE: the Velomar node's ports POSITIONS and the reference
# chain's COPIED linked to test_capture; they stay so while PipeWire runs.
link_filters() {
  dsp_ports "$velomar_node" Input "$1"
  dsp_ports "$velomar_node.output" Output "$1"
  dsp_ports "$3" Input "$2"
  dsp_ports "$3.output" Output "$2"
  link_all "$velomar_node.output" test_capture "$1" || fail "cannot link Velomar"
  link_all "$3.output" test_capture "$2" || fail "cannot link the reference"
}

# play_through POSITIONS REFERENCE NAME: plays a noise file of PLAYER's channels, those of
# POSITIONS through the Velomar node and the copies through the reference chain REFERENCE (both
# linked to test_capture by link_filters), capturing its monitor of PLAYER's channels into
# NAME.wav; prints the delays.
play_through() {
  local positions=$1 reference=$2 name=$3 map straight=() pair
  for pair in $COPIES; do straight+=("${pair%%=*}"); done
  map=$(tr ' ' , <<<"$PLAYER")
  noise_file "$work/$name-in.wav"
  pw-record -P '{ adapter.auto-port-config = { mode = dsp } node.name = test_recorder node.autoconnect = false }' \
    --rate 48000 --channels "$(wc -w <<<"$PLAYER")" --channel-map "$map" --format f32 \
    "$work/$name.wav" &
  record_pid=$!
  link_all test_capture test_recorder "$PLAYER" || fail "cannot record test_capture"
  pw-play -P '{ adapter.auto-port-config = { mode = dsp } node.name = test_player node.autoconnect = false }' \
    --channels "$(wc -w <<<"$PLAYER")" --channel-map "$map" "$work/$name-in.wav" &
  play_pid=$!
  link_all test_player "$velomar_node" "$positions" || fail "cannot link the player to Velomar"
  link_all test_player "$reference" "${straight[*]}" || fail "cannot link the player to the reference"
  finish_recording
  delays "$work/$name-in.wav" "$work/$name.wav" $PLAYER
}

# delay_of NAME DELAYS: the frames NAME's word in DELAYS gives.
delay_of() {
  local word
  for word in $2; do
    if [ "${word%%=*}" = "$1" ]; then echo "${word#*=}"; fi
  done
}

# Stereo: bypass on reaches the running node, and the pair passes unchanged, 512 frames late.
if ! start_pipewire; then
  echo "SKIP: PipeWire does not start here:" >&2
  tail -5 "$work/pipewire.log" >&2
  exit 77
fi
"$velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" >/dev/null \
  || fail "velomar export pipewire failed"
start_client
wait_for_node || fail "Velomar's client shows no Velomar node"
[ "$(node_enabled)" = 1 ] || fail "the node starts with enabled=$(node_enabled)"
"$velomar" bypass on >"$work/bypass.out" || fail "velomar bypass on failed"
grep -q "passes the sound through unchanged, as late as it compensates it now" "$work/bypass.out" \
  || { cat "$work/bypass.out" >&2; fail "bypass on does not say the device took it"; }
[ "$(node_enabled)" = 0 ] || fail "after bypass on the node has enabled=$(node_enabled)"
grep -q " enabled = 0 }" "$conf" || fail "the export does not keep the bypass"
PLAYER="FL FR RL RR" COPIES="RL=FL RR=FR"
link_filters "FL FR" "RL RR" test_reference_RL
stereo=$(play_through "FL FR" test_reference_RL stereo)
straight=$(delay_of RL "$stereo")
[ "$straight" != differs ] && [ "$(delay_of RR "$stereo")" = "$straight" ] \
  || fail "the copies: $stereo"
for channel in FL FR; do
  [ "$(delay_of $channel "$stereo")" = $((straight + 512)) ] \
    || fail "bypassed, FL and FR are not the input 512 frames after the copies: $stereo"
done
echo "ok   bypass on: node enabled=0; FL and FR are the input exactly, 512 frames later than the copies ($stereo)"

# bypass off while noise plays through Velomar: the running node takes it with no silence.
PLAYER="FL FR" COPIES=""
noise_file "$work/live-in.wav"
pw-record -P '{ adapter.auto-port-config = { mode = dsp } node.name = test_recorder node.autoconnect = false }' \
  --rate 48000 --channels 2 --format f32 "$work/live.wav" &
record_pid=$!
link_all test_capture test_recorder || fail "cannot record test_capture"
pw-play -P '{ adapter.auto-port-config = { mode = dsp } node.name = test_player node.autoconnect = false }' \
  "$work/live-in.wav" &
play_pid=$!
link_all test_player "$velomar_node" || fail "cannot link the player to Velomar"
sleep 1
"$velomar" bypass off >"$work/off.out" || fail "velomar bypass off failed"
finish_recording
grep -q "compensates the sound again now, crossfaded" "$work/off.out" \
  || { cat "$work/off.out" >&2; fail "bypass off does not say the device took it"; }
[ "$(node_enabled)" = 1 ] || fail "after bypass off the node has enabled=$(node_enabled)"
read -r silent _ _ < <(capture_figures "$work/live.wav")
[ "$silent" != none ] && [ "$silent" -lt 96 ] || fail "the sound stopped for $silent samples at bypass off"
echo "ok   bypass off while it plays: node enabled=1, longest silence $silent samples"

# 5.1: the export takes the device's channels; the four without an ear pass exactly, aligned.
"$velomar" export pipewire --device test_51 --profile "$root/examples/audiogram-sloping.txt" \
  >"$work/export51.out" || fail "velomar export pipewire --device test_51 failed"
grep -q "audio.position = \[ FL FR RL RR FC LFE \]" "$conf" \
  || fail "the export is not the device's 5.1: $(grep position "$conf")"
grep -q "channels 5.1 (FL FR RL RR FC LFE) as the device has them" "$work/export51.out" \
  || { cat "$work/export51.out" >&2; fail "the export does not say its channels"; }
# The new channels started Velomar's client anew, by the tool's hand.
wait "$client_pid" 2>/dev/null || true
wait_for_node || fail "no Velomar node after the 5.1 export"
client_pid=$(node_process $velomar_node)
[ -n "$client_pid" ] || fail "no process holds the 5.1 Velomar node"
grep -q "^restarted Velomar's PipeWire client" "$work/export51.out" \
  || { cat "$work/export51.out" >&2; fail "the 5.1 export did not restart the client"; }
surround="FL FR RL RR FC LFE"
PLAYER="FL FR FC LFE RL RR SL SR" COPIES="SL=FC SR=FL"
link_filters "$surround" "SL SR" test_reference_SL
compensated=$(play_through "$surround" test_reference_SL compensated)
straight=$(delay_of SL "$compensated")
[ "$straight" != differs ] && [ "$(delay_of SR "$compensated")" = "$straight" ] \
  || fail "the copies: $compensated"
[ "$(delay_of FL "$compensated")" = differs ] && [ "$(delay_of FR "$compensated")" = differs ] \
  || fail "FL and FR pass uncompensated: $compensated"
for channel in RL RR FC LFE; do
  [ "$(delay_of $channel "$compensated")" = $((straight + 512)) ] \
    || fail "RL RR FC LFE are not the input 512 frames after the copies: $compensated"
done
echo "ok   5.1: FL and FR compensated; RL RR FC LFE the input exactly, 512 frames later than the copies ($compensated)"
"$velomar" bypass on >/dev/null || fail "velomar bypass on failed"
bypassed=$(play_through "$surround" test_reference_SL bypassed)
straight=$(delay_of SL "$bypassed")
for channel in $surround; do
  [ "$(delay_of $channel "$bypassed")" = $((straight + 512)) ] \
    || fail "bypassed 5.1: not every channel the input 512 frames after the copies: $bypassed"
done
echo "ok   5.1 bypassed: all six channels the input exactly, 512 frames later than the copies ($bypassed)"
