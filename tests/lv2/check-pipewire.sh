#!/usr/bin/env bash
# velomar export pipewire as a listener uses it, in a PipeWire of the test's own (pipewire-lib.sh:
# headless, a null sink, no audio hardware and none of the user's configuration). Velomar runs as
# a PipeWire client of its own, started here by hand from the written configuration as the tool
# says (no systemd runs for this user here; its unit file is checked for its content, and by
# systemd-analyze verify where that is installed): the device appears with the profile's values;
# a new profile reaches the playing device with no restart and no silence; status tells whether
# the export agrees with the installed profile; --device names the sink and restarts Velomar's
# client alone; a mono device gets the mix within full scale; a missing plugin leaves the daemon
# playing and only Velomar's client without its device; --remove ends the client and leaves the
# folders as they were; an export of an earlier version loaded into the daemon is moved out of it.
# Exits 77 (skipped) when no PipeWire daemon can run here.
#   check-pipewire.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-pipewire.XXXXXX")
velomar="$build/tools/velomar/velomar"
conf="$work/home/.config/pipewire/velomar.conf"
unit="$work/home/.config/systemd/user/velomar-pipewire.service"
plugins="$work/home/.local/share/velomar/lv2"
for tool in pipewire pw-dump pw-cli pw-link pw-play pw-record sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool on this machine" >&2; exit 77; }
done
source "$root/tests/lv2/pipewire-lib.sh"
# The installed profile lives apart, so that the folders an export writes into are all it wrote.
export VELOMAR_DRIVE_C="$work/drive_c"
trap 'stop_client; stop_pipewire; [ -n "${KEEP:-}" ] && cp -r "$work" "$KEEP"; rm -rf "$work"' EXIT

# The folders an export writes into, file by file with their contents.
folders() {
  (cd "$HOME" && { find .config .lv2 .local -type f -exec sha256sum {} + 2>/dev/null; \
    find .config .lv2 .local -type d 2>/dev/null; } || true) | sort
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
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 4 sine 1000 vol 0.25
before=$(folders)
if ! start_pipewire; then
  echo "SKIP: PipeWire does not start here:" >&2
  tail -5 "$work/pipewire.log" >&2
  exit 77
fi
daemon=$pipewire_pid

"$velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" >"$work/export.out" \
  || fail "velomar export pipewire failed"
[ -f "$plugins/velomar.lv2/velomar.so" ] || fail "the plugin is not in Velomar's own folder"
[ ! -e "$HOME/.lv2" ] && [ ! -e "$HOME/.config/pipewire/pipewire.conf.d/velomar.conf" ] \
  || fail "the export wrote into the daemon's configuration or ~/.lv2"
grep -q "^    flags = \[ nofail \]" "$conf" || fail "the filter-chain is not loaded with nofail"
grep -q "^  { name = libpipewire-module-protocol-native }" "$conf" \
  || fail "the configuration is not a client's"
hand="LV2_PATH='$plugins' '$(command -v pipewire)' -c '$conf' &"
grep -qF "systemd does not run for this user (systemctl --user: " "$work/export.out" \
  && grep -qxF "  $hand" "$work/export.out" \
  || { cat "$work/export.out" >&2; fail "the export does not say how to start the client by hand"; }
echo "ok   the export writes a client's configuration and says how to start it: $hand"

# The unit: bound to PipeWire, running the configuration with the plugin folder alone.
for line in "BindsTo=pipewire.service" "After=pipewire.service pipewire-session-manager.service" \
    "WantedBy=pipewire.service" "Environment=\"LV2_PATH=$plugins\"" \
    "ExecStart=\"$(command -v pipewire)\" -c \"$conf\"" "Restart=on-failure"; do
  grep -qxF "$line" "$unit" || { cat "$unit" >&2; fail "the unit has no line $line"; }
done
if command -v systemd-analyze >/dev/null && [ -f /usr/lib/systemd/user/pipewire.service ]; then
  # Offline: the unit with the user units PipeWire installs, no systemd manager needed.
  SYSTEMD_UNIT_PATH="$(dirname "$unit"):/usr/lib/systemd/user:" \
    systemd-analyze verify "$unit" >"$work/verify.out" 2>&1 \
    || { cat "$work/verify.out" >&2; fail "systemd-analyze verify refuses the unit"; }
  [ ! -s "$work/verify.out" ] || { cat "$work/verify.out" >&2; fail "systemd-analyze warns"; }
  echo "ok   the unit binds to pipewire.service and systemd-analyze verify accepts it"
else
  echo "ok   the unit binds to pipewire.service (systemd-analyze verify skipped: no systemd-analyze or pipewire.service here)"
fi

start_client
wait_for_node || fail "Velomar's client shows no Velomar node"
node=$(node_id velomar_hearing_compensation)
[ "$(node_process velomar_hearing_compensation)" = "$client_pid" ] \
  || fail "the Velomar node is not held by Velomar's client"
timeout 5 pw-dump | python3 -c '
import json, sys
props = [o for o in json.load(sys.stdin) if o["id"] == int(sys.argv[1])][0]["info"]["props"]
assert props.get("media.class") == "Audio/Sink", props
assert props.get("node.description") == "Velomar hearing compensation", props' "$node" \
  || fail "the Velomar node is not the Audio/Sink described"
expected="form=1 age=18 left_250=20 left_500=25 left_1000=35 left_2000=50 left_4000=60"
expected+=" right_250=15 right_500=25 right_1000=30 right_2000=45 right_4000=55 enabled=1"
[ "$(node_controls)" = "$expected" ] || fail "the node's controls are $(node_controls)"
echo "ok   Velomar's own client (process $client_pid) runs the plugin as \"Velomar hearing compensation\" with the profile's levels"

# status: the export and the running node against the installed profile (none yet: no loss).
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire export $conf: to the default device, with other values" "$work/status.out" \
  && grep -q "^pipewire node $node (velomar_hearing_compensation) in Velomar's own PipeWire client (process $client_pid) plays with other values" \
    "$work/status.out" || { cat "$work/status.out" >&2; fail "status does not tell the disagreement"; }
echo "ok   status: the export and node $node in process $client_pid differ from the installed profile"

# A new profile while a tone plays through Velomar: the same daemon and client, new values, no
# silence.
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
kill -0 "$daemon" && kill -0 "$client_pid" || fail "PipeWire or Velomar's client stopped"
[ "$(node_id velomar_hearing_compensation)" = "$node" ] || fail "the Velomar node was made again"
expected="form=0 age=70 left_250=0 left_500=0 left_1000=0 left_2000=0 left_4000=0"
expected+=" right_250=0 right_500=0 right_1000=0 right_2000=0 right_4000=0 enabled=1"
[ "$(node_controls)" = "$expected" ] || fail "the node's controls are $(node_controls)"
grep -q "control = { form = 0 age = 70 " "$conf" || fail "the export does not keep age 70"
read -r silent peak _ < <(capture_figures "$work/live.wav")
[ "$silent" -lt 96 ] || fail "the sound stopped for $silent samples when the profile changed"
python3 -c "import sys; sys.exit(not 0.05 < $peak <= 1.0)" || fail "capture peak $peak"
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire node $node (velomar_hearing_compensation) in Velomar's own PipeWire client (process $client_pid) plays with the installed profile's" \
  "$work/status.out" || { cat "$work/status.out" >&2; fail "status does not tell the agreement"; }
echo "ok   velomar profile age 70 reached node $node while it played: longest silence $silent samples, peak $peak, no restart"

# --device: a sink by its description; Velomar's client alone starts again to go there. One that
# does not exist is refused.
"$velomar" export pipewire --device "Test sink" >"$work/device.out" || fail "--device \"Test sink\" failed"
grep -q 'target.object = "test_sink"' "$conf" || fail "the export does not go to test_sink"
wait "$client_pid" 2>/dev/null || true
kill -0 "$client_pid" 2>/dev/null && fail "the client started by hand still runs"
wait_for_node || fail "no Velomar node after --device"
client_pid=$(node_process velomar_hearing_compensation)
kill -0 "$daemon" || fail "PipeWire stopped on --device"
[ "$pipewire_pid" = "$daemon" ] || fail "PipeWire was restarted"
grep -q "^restarted Velomar's PipeWire client (process .* ended, now process $client_pid, not the PipeWire daemon)" \
  "$work/device.out" || { cat "$work/device.out" >&2; fail "--device does not say it restarted the client"; }
timeout 5 pw-dump | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    props = o.get("info", {}).get("props", {})
    if props.get("node.name") == "velomar_hearing_compensation.output":
        assert props.get("target.object") == "test_sink", props
        break
else:
    sys.exit("no output node")' || fail "Velomar's output does not go to test_sink"
if "$velomar" export pipewire --device "No such sink" 2>"$work/device.err"; then
  fail "--device accepted a device that does not exist"
fi
grep -q 'no output device "No such sink"; the devices are "Test sink" (test_sink), "Test mono" (test_mono)' \
  "$work/device.err" \
  || fail "--device: $(cat "$work/device.err")"
grep -q 'target.object = "test_sink"' "$conf" || fail "a refused --device changed the export"
echo "ok   --device by description: Velomar's client alone restarted (now process $client_pid) to test_sink, PipeWire still process $daemon; an unknown device is refused"

# The same device again with other values: the running client takes them, no restart.
"$velomar" export pipewire --device "Test sink" --profile "$root/examples/age-65.txt" \
  >"$work/again.out" || fail "a second export to test_sink failed"
grep -q "^Velomar now uses it for every sound played through" "$work/again.out" \
  || { cat "$work/again.out" >&2; fail "a second export does not reach the running device"; }
[ "$(node_process velomar_hearing_compensation)" = "$client_pid" ] \
  || fail "a second export to the same device restarted the client"
node_controls | grep -q "^form=0 age=65 " || fail "the node's controls are $(node_controls)"
echo "ok   a new export to the same device reaches the running client (process $client_pid) without a restart"

# A mono device: PipeWire mixes the two limited channels into one within full scale.
"$velomar" export pipewire --profile "$root/examples/audiogram-sloping.txt" --device "Test mono" \
  >"$work/mono.out" || fail "velomar export pipewire --device \"Test mono\" failed"
wait_for_node || fail "no Velomar node after --device \"Test mono\""
client_pid=$(node_process velomar_hearing_compensation)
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

# A missing plugin: Velomar's client alone goes without its device; the daemon plays on.
kill "$client_pid"
for _ in $(seq 50); do [ -z "$(node_id velomar_hearing_compensation)" ] && break; sleep 0.1; done
rm -r "$plugins/velomar.lv2"
start_client
sleep 2
[ -z "$(node_id velomar_hearing_compensation)" ] || fail "a Velomar node without the plugin"
grep -q "urn:velomar:lv2:hearing-compensation" "$work/client.log" \
  || { tail -5 "$work/client.log" >&2; fail "the client's log does not name the missing plugin"; }
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire: Velomar's client runs without its device: the plugin did not load" "$work/status.out" \
  || { cat "$work/status.out" >&2; fail "status does not tell the client without its device"; }
play_tone test_player "$work/tone.wav"
link_all test_player test_sink || fail "cannot link the player to the sink"
record_from test_sink "$work/plain.wav" || fail "cannot record the sink"
finish_recording
kill -0 "$daemon" || fail "PipeWire stopped without the plugin"
read -r silent peak _ < <(capture_figures "$work/plain.wav")
python3 -c "import sys; sys.exit(not 0.2 < $peak < 0.3)" || fail "without the plugin the sink got peak $peak"
echo "ok   without the plugin PipeWire runs and plays: peak $peak, longest silence $silent samples; Velomar's client alone has no device (its log: $(grep -m1 -o "can't load plugin .*" "$work/client.log"))"

# --remove: the client (here without a device) ends, the folders are as before the export.
"$velomar" export pipewire --remove >"$work/remove.out" || fail "export --remove failed"
for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; wait "$client_pid" 2>/dev/null; done
kill -0 "$client_pid" 2>/dev/null && fail "Velomar's client still runs after --remove"
client_pid=
kill -0 "$daemon" || fail "PipeWire stopped on --remove"
diff <(echo "$before") <(folders) >&2 || fail "--remove left the folders otherwise than before"
echo "ok   --remove: Velomar's client ended, PipeWire running, the configuration folders as before"

# An export of an earlier version, loaded into the daemon: the next export removes its device at
# once (no restart of the daemon), its configuration and plugin, and Velomar runs as a client.
# (the files those versions installed)
mkdir -p "$HOME/.lv2/velomar.lv2"
cp "$build/plugins/velomar.lv2"/{manifest.ttl,velomar.ttl,velomar.so} "$HOME/.lv2/velomar.lv2/"
cat >"$HOME/.config/pipewire/pipewire.conf.d/velomar.conf" <<'CONF'
# Velomar hearing compensation for every application, written by velomar export pipewire
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Velomar hearing compensation"
      filter.graph = {
        nodes = [ { type = lv2 name = velomar plugin = "urn:velomar:lv2:hearing-compensation" } ]
        inputs = [ "velomar:in_l" "velomar:in_r" ] outputs = [ "velomar:out_l" "velomar:out_r" ]
      }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "velomar_hearing_compensation" media.class = Audio/Sink }
      playback.props = { node.name = "velomar_hearing_compensation.output" node.passive = true }
    }
    flags = [ nofail ]
  }
]
CONF
stop_pipewire
start_pipewire || fail "PipeWire does not start with the earlier export"
daemon=$pipewire_pid
wait_for_node || fail "the earlier export shows no node"
[ "$(node_process velomar_hearing_compensation)" = "$daemon" ] || fail "the earlier export is not in the daemon"
"$velomar" status >"$work/status.out" || true
grep -q "^pipewire node .* loaded into the PipeWire daemon by an earlier export" "$work/status.out" \
  && grep -q "^pipewire: the earlier export .*pipewire.conf.d/velomar.conf loads the plugin into the daemon" "$work/status.out" \
  || { cat "$work/status.out" >&2; fail "status does not tell the earlier export"; }
"$velomar" export pipewire >"$work/migrate.out" 2>&1 || fail "the export over an earlier one failed"
grep -q "^removed the Velomar device loaded into the PipeWire daemon by an earlier export" "$work/migrate.out" \
  && grep -q "^removed the earlier export .*pipewire.conf.d/velomar.conf (the daemon loaded it)" "$work/migrate.out" \
  || { cat "$work/migrate.out" >&2; fail "the export does not say it moved the earlier one"; }
kill -0 "$daemon" || fail "PipeWire stopped when the earlier export was removed"
[ -z "$(node_id velomar_hearing_compensation)" ] || fail "the daemon still runs the earlier export's node"
[ ! -e "$HOME/.lv2" ] && [ ! -e "$HOME/.config/pipewire/pipewire.conf.d/velomar.conf" ] \
  || fail "the earlier export's files stay"
start_client
wait_for_node || fail "no Velomar node from the client after the earlier export"
[ "$(node_process velomar_hearing_compensation)" = "$client_pid" ] || fail "the node is not the client's"
"$velomar" export pipewire --remove >/dev/null || fail "export --remove failed"
wait "$client_pid" 2>/dev/null || true
client_pid=
diff <(echo "$before") <(folders) >&2 || fail "--remove left the folders otherwise than before"
echo "ok   an earlier export in the daemon (process $daemon) gave way to Velomar's own client without a restart; --remove left the folders as before"
