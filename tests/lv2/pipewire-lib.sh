# A PipeWire of the test's own for the checks that play sound (source it after setting work, the
# test's temporary folder): headless, its own HOME, configuration and runtime folders, two null
# sinks as the only devices ("test_sink" of two channels, "test_mono" of one), and no session
# manager, so the tests link ports themselves.
#   start_pipewire / stop_pipewire   the daemon (pipewire_pid); start exits 77 where none can run
#   node_id NAME                     the id of the node named NAME, or nothing
#   dsp_ports NODE DIRECTION [POSITIONS]  gives a stream node (filter-chain's) plain ports to
#                                    link, FL FR unless POSITIONS says otherwise (as a session
#                                    manager gives a stream the channels of the device it plays to)
#   link_all FROM TO [POSITIONS]     links FROM's output ports to TO's inputs, FL to FL, FR to FR
#                                    (or the POSITIONS given)
#   play_tone NAME FILE              plays FILE as node NAME, started unlinked (play_pid)
#   record_from NODE FILE [POSITIONS]  records NODE's monitor or output ports into FILE
#                                    (record_pid)
#   capture_figures FILE             the longest silence while it sounds, peak, samples over
#   fail MESSAGE                     says MESSAGE and the daemon's last words, and exits 1
# Velomar's own client, from the configuration the export wrote (conf) with the plugin folder
# it copied the bundle to (plugins), as the tool says to start it where no systemd runs:
#   start_client / stop_client       the client (client_pid)
#   wait_for_node                    waits until the client's node is there
#   node_process NAME                the process that holds the node named NAME
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/home/.local/share"
# PipeWire finds the plugin where the export put it, on the default LV2 path.
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS LV2_PATH VELOMAR_DRIVE_C
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/test-sink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test_sink"
             node.description = "Test sink" media.class = Audio/Sink audio.position = [ FL FR ]
             object.linger = true
             adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "test_mono"
             node.description = "Test mono" media.class = Audio/Sink audio.position = [ MONO ]
             object.linger = true
             adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
]
CONF
pipewire_pid=
play_pid=
record_pid=

start_pipewire() {
  pipewire >>"$work/pipewire.log" 2>&1 &
  pipewire_pid=$!
  for _ in $(seq 50); do
    if ! kill -0 "$pipewire_pid" 2>/dev/null; then
      pipewire_pid=
      return 1
    fi
    [ -n "$(node_id test_sink)" ] && return 0
    sleep 0.1
  done
  return 1
}

stop_pipewire() {
  local pid
  for pid in "$record_pid" "$play_pid" "$pipewire_pid"; do
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  pipewire_pid= play_pid= record_pid=
  return 0
}

node_id() {
  timeout 5 pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if o.get("type") == "PipeWire:Interface:Node" and \
            o.get("info", {}).get("props", {}).get("node.name") == sys.argv[1]:
        print(o["id"])' "$1" 2>/dev/null || true
}

dsp_ports() {
  local positions list
  read -r -a positions <<<"${3:-FL FR}"
  list=$(printf '"%s", ' "${positions[@]}")
  pw-cli s "$(node_id "$1")" PortConfig "{ \"direction\": \"$2\", \"mode\": \"dsp\", \"format\": {
    \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", \"rate\": 48000,
    \"channels\": ${#positions[@]}, \"position\": [ ${list%, } ] } }" >/dev/null
}

link_all() {
  local from=$1 to=$2 channel out in
  for channel in ${3:-FL FR}; do
    for _ in $(seq 50); do
      out=$(pw-link -o | grep -E "^$from:(output|monitor|capture)_$channel$" | head -n1 || true)
      in=$(pw-link -i | grep -E "^$to:(input|playback)_$channel$" | head -n1 || true)
      [ -n "$out" ] && [ -n "$in" ] && break
      sleep 0.1
    done
    pw-link "$out" "$in" || return 1
  done
}

play_tone() {
  pw-play -P "{ adapter.auto-port-config = { mode = dsp } node.name = $1 node.autoconnect = false }" \
    "$2" &
  play_pid=$!
}

record_from() {
  local positions
  read -r -a positions <<<"${3:-FL FR}"
  pw-record -P '{ adapter.auto-port-config = { mode = dsp } node.name = test_recorder node.autoconnect = false }' \
    --rate 48000 --channels "${#positions[@]}" --format f32 "$2" &
  record_pid=$!
  link_all "$1" test_recorder "${positions[*]}"
}

# Stops the recorder once the player is done, the file complete.
finish_recording() {
  wait "$play_pid" 2>/dev/null || true
  play_pid=
  sleep 0.3
  if kill -INT "$record_pid" 2>/dev/null; then wait "$record_pid" 2>/dev/null || true; fi
  record_pid=
  return 0
}

fail() { echo "FAIL: $*" >&2; tail -5 "$work/pipewire.log" >&2 || true; exit 1; }

client_pid=
stop_client() {
  if [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null; then
    for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  wait "$client_pid" 2>/dev/null || true
  client_pid=
}

start_client() {
  LV2_PATH="$plugins" pipewire -c "$conf" >>"$work/client.log" 2>&1 &
  client_pid=$!
}

wait_for_node() {
  for _ in $(seq 50); do [ -n "$(node_id velomar_hearing_compensation)" ] && return 0; sleep 0.1; done
  return 1
}

# The process that holds the Velomar node, as PipeWire took it from the client's socket.
node_process() {
  timeout 5 pw-dump 2>/dev/null | python3 -c '
import json, sys
objects = json.load(sys.stdin)
clients = {o["id"]: o for o in objects if o.get("type") == "PipeWire:Interface:Client"}
for o in objects:
    props = o.get("info", {}).get("props", {})
    if o.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == sys.argv[1]:
        client = clients.get(props.get("client.id"), {})
        print(client.get("info", {}).get("props", {}).get("pipewire.sec.pid", ""))' "$1" || true
}

# The longest run of silent samples while the tone sounds (from the first to the last sample
# above 0.01, so that the filters' decaying tail is not counted), the peak and the samples over
# full scale, read as written (sox would clip them); "none" for the run where nothing sounds.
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
print(longest if loud else "none", max((abs(x) for x in s), default=0.0), sum(1 for x in s if abs(x) > 1.0))
PY
}
