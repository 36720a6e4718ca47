#!/usr/bin/env bash
# velomar.exe ui under wine, installed as the setup program installs it, on render endpoints seeded
# the way Windows stores them (endpoint-fixture.sh), answering from Linux over loopback: the
# server's rules (the token, the Host, the token of a POST in a header only, no CORS, 127.0.0.1
# only), the devices and status facts in the page's state, the attach switch attaching and
# detaching an endpoint with the MMDevices tree byte for byte as before afterwards, Save writing
# the installed profile, and Listen's clips agreeing with the native effect module's render; then
# the page in chromium.
# Wine's MMDevice API is kept out as in the checks of the other verbs (it rewrites the seeded
# endpoints' states when it loads).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endpoint-fixture.sh"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};mmdevapi=d"

install_built tools/velomar/velomar.exe module/VelomarAPO.dll
profile="$(profile_folder)/configuration.txt"
rm -f "$profile"
seed_endpoints
export_endpoints before >"$VELOMAR_WORK/ui-tree-before.reg"

# Starts the server on a free port: a port taken meanwhile makes it exit 1, and another is tried.
line_file="$VELOMAR_WORK/ui-line.txt"
server=""
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    wine 'C:\Program Files\Velomar\velomar.exe' ui --no-browser --port "$port" \
        >"$line_file" 2>"$VELOMAR_WORK/ui-err.txt" &
    server=$!
    for _ in $(seq 1 600); do
        grep -q 'code=' "$line_file" 2>/dev/null && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    grep -q 'code=' "$line_file" && break
    wait "$server" 2>/dev/null
    server=""
done
stop_server() {
    [ -n "$server" ] || return 0
    kill -INT "$server" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
}
trap stop_server EXIT
if [ -z "$server" ]; then
    fail "velomar.exe ui started and printed its address"
    sed 's/^/       /' "$line_file" "$VELOMAR_WORK/ui-err.txt"
    finish
fi
line=$(tr -d '\r' <"$line_file")
if [[ "$line" =~ ^Velomar\ settings\ at\ http://127\.0\.0\.1:$port/\?code=([0-9a-f]{64})$ ]]; then
    entry_code=${BASH_REMATCH[1]}
    pass "ui prints one line: Velomar settings at http://127.0.0.1:$port/?code=(64 hex digits)"
    # Opened once, the code becomes the session cookie that holds the token; again, it opens nothing.
    token=$(curl -s --max-time 30 -o /dev/null -D - "http://127.0.0.1:$port/?code=$entry_code" |
        tr -d '\r' | sed -n 's/^Set-Cookie: velomar-session=\([0-9a-f]\{64\}\); HttpOnly; SameSite=Strict; Path=\/$/\1/p')
    if [ -n "$token" ]; then pass "the printed code gives an HttpOnly, SameSite=Strict session cookie"
    else fail "the printed code gives a session cookie"; finish; fi
    again=$(curl -s --max-time 30 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/?code=$entry_code")
    [ "$again" = 403 ] && pass "the code opens nothing a second time: 403" ||
        fail "the code opens nothing a second time: $again"
else
    fail "ui prints its address as one line: '$line'"
    finish
fi

base="http://127.0.0.1:$port"
body="$VELOMAR_WORK/ui-body.txt"
headers="$VELOMAR_WORK/ui-headers.txt"
# request WHAT WANTED-STATUS curl-arguments...: the status in $code, the body in $body.
request() {
    local what=$1 wanted=$2
    shift 2
    code=$(curl -s --max-time 30 -o "$body" -D "$headers" -w '%{http_code}' "$@")
    if [ "$code" = "$wanted" ]; then
        pass "$what: $wanted"
    else
        fail "$what: $code, expected $wanted"
        head -c 400 "$body" | sed 's/^/       /'
        echo
    fi
}
expect_body() {
    local what=$1 text=$2
    if grep -qF -- "$text" "$body"; then
        pass "$what: has $text"
    else
        fail "$what: has no $text"
        head -c 600 "$body" | sed 's/^/       /'
        echo
    fi
}
with_token=(-H "X-Velomar-Token: $token")
as_json=(-H 'Content-Type: application/json')

echo "the server's rules"
request "GET / without the token" 403 "$base/"
request "GET / with the token in the address" 200 "$base/?token=$token"
expect_body "the page" "Sound devices"
# The token with its last digit changed.
[ "${token: -1}" = 0 ] && wrong_token="${token%?}1" || wrong_token="${token%?}0"
request "GET /api/state with a wrong token" 403 -H "X-Velomar-Token: $wrong_token" "$base/api/state"
request "a rebound name as Host" 403 -H "Host: attacker.example:$port" "${with_token[@]}" "$base/api/state"
request "another port in Host" 403 -H "Host: 127.0.0.1:$((port + 1))" "${with_token[@]}" "$base/api/state"
request "no Host" 403 -H "Host:" "${with_token[@]}" "$base/api/state"
request "localhost:$port as Host" 200 -H "Host: localhost:$port" "${with_token[@]}" "$base/api/state"
request "POST Save with the token only in the address" 403 "${as_json[@]}" \
    -d '{"form":"age","age":70}' "$base/api/profile?token=$token"
[ ! -e "$profile" ] && pass "the refused Save wrote nothing" || fail "the refused Save wrote nothing"
request "POST the attach switch with the token only in the address" 403 "${as_json[@]}" \
    -d "{\"id\":\"$plain_endpoint\",\"attach\":true}" "$base/api/attachment?token=$token"
request "a foreign Origin" 403 -H "Origin: http://attacker.example" "${with_token[@]}" "$base/api/state"
request "OPTIONS (a CORS preflight)" 403 -X OPTIONS -H "Origin: http://attacker.example" \
    -H "Access-Control-Request-Method: POST" "$base/api/attachment"
if grep -qi '^access-control-' "$headers"; then fail "no Access-Control header"; else
    pass "no Access-Control header"; fi
# The socket as Linux sees it: wine's sockets are the host's own.
hex_port=$(printf '%04X' "$port")
listening=$(awk -v p=":$hex_port" '$4 == "0A" && index($2, p) == length($2) - 4 {print $2}' \
    /proc/net/tcp /proc/net/tcp6 | sort -u | tr '\n' ' ')
if [ "$listening" = "0100007F:$hex_port " ]; then
    pass "listens on 127.0.0.1:$port only"
else
    fail "listens on 127.0.0.1:$port only (listening: $listening)"
fi

# A second server on the same port is refused, not given a share of its connections.
wine 'C:\Program Files\Velomar\velomar.exe' ui --no-browser --port "$port" \
    >/dev/null 2>"$VELOMAR_WORK/ui-second.txt"
second_status=$?
second=$(tr -d '\r' <"$VELOMAR_WORK/ui-second.txt" |
    grep -v 'wine32\|multiarch\|dpkg --add-architecture\|apt-get install wine32')
if [ "$second_status" -eq 1 ] && [ "$second" = "velomar: cannot listen on 127.0.0.1:$port: the port is in use or not allowed" ]; then
    pass "a second ui on the same port: exit 1, the port is in use"
else
    fail "a second ui on the same port: exit $second_status, '$second'"
fi

echo "devices and status"
request "GET /api/state" 200 "${with_token[@]}" "$base/api/state"
expect_body "the state" '"platform":"windows"'
expect_body "the plain endpoint" \
    "\"id\":\"$plain_endpoint\",\"name\":\"Speakers (High Definition Audio Device)\",\"state\":\"active\""
expect_body "the vendor's endpoint" "\"id\":\"$vendor_endpoint\",\"name\":\"Headphones (Vendor USB Audio)\""
expect_body "the endpoint with enhancements off" \
    "\"enhancementsDisabled\":true,\"id\":\"$disabled_endpoint\",\"name\":\"Speakers (Laptop Audio)\""
# Its endpoint stays while the device is away: it can be attached for when it is back.
expect_body "the endpoint that is not present, among the devices" \
    "\"id\":\"$gone_endpoint\",\"name\":\"Old HDMI Output\",\"state\":\"not present\""
expect_body "the status facts" '"Velomar'"'"'s effect is not registered with Windows: install Velomar again (velomar install)"'
expect_body "the status facts" '"no profile: the effect uses the no-loss set-up'
expect_body "the example clip" '"exampleClip":"speech.wav"'

echo "the attach switch"
request "attach an id that is a path" 400 "${with_token[@]}" "${as_json[@]}" \
    -d '{"id":"..\\\\..\\\\x","attach":true}' "$base/api/attachment"
request "attach the plain endpoint" 200 "${with_token[@]}" "${as_json[@]}" \
    -d "{\"id\":\"$plain_endpoint\",\"attach\":true}" "$base/api/attachment"
expect_body "attach the plain endpoint" "\"done\":true"
expect_body "attach where there is no audio service" "attached; this system has no Windows Audio service"
expect_body "the devices after attach" "\"active\":true,\"attachChanges\":[],\"attached\":true,\"attachmentLost\":false,\"default\":false,\"effect\":\"Velomar\",\"enhancementsDisabled\":false,\"id\":\"$plain_endpoint\""
sfx=$(run_wine reg query "$render_key\\$plain_endpoint\\FxProperties" /v "$pkey_sfx" 2>/dev/null |
    tr -d '\r' | awk -v name="$pkey_sfx" 'index($0, name) {print $NF}')
[ "$sfx" = "$velomar_clsid" ] && pass "the registry holds the effect as the plain endpoint's stream effect" ||
    fail "the registry holds the effect as the plain endpoint's stream effect (it holds '$sfx')"
request "attach it again" 200 "${with_token[@]}" "${as_json[@]}" \
    -d "{\"id\":\"$plain_endpoint\",\"attach\":true}" "$base/api/attachment"
expect_body "attach it again" "already attached, nothing changed"
request "detach the plain endpoint" 200 "${with_token[@]}" "${as_json[@]}" \
    -d "{\"id\":\"$plain_endpoint\",\"attach\":false}" "$base/api/attachment"
expect_body "detach the plain endpoint" "detached, Velomar is no longer in its effects"
export_endpoints after >"$VELOMAR_WORK/ui-tree-after.reg"
if cmp -s "$VELOMAR_WORK/ui-tree-before.reg" "$VELOMAR_WORK/ui-tree-after.reg"; then
    pass "attach and detach by the switch: the MMDevices tree is byte for byte as before"
else
    fail "attach and detach by the switch: the MMDevices tree differs from before"
fi

echo "save and listen"
request "Save an audiogram" 200 "${with_token[@]}" "${as_json[@]}" \
    -d '{"form":"audiogram","left":[10,20,30,50,60],"right":[15,25,35,45,55]}' "$base/api/profile"
expect_body "Save" '"form":"audiogram","left":[10.0,20.0,30.0,50.0,60.0]'
if [ "$(tr -d '\r' <"$profile" 2>/dev/null | head -1)" = AUDIOGRAM ]; then
    pass "Save wrote the installed profile"
else
    fail "Save wrote the installed profile"
fi
ls "$WINEPREFIX/drive_c/ProgramData" | grep -v '^Velomar Workspace$' | grep -qi velomar &&
    fail "Save left no temporary file in C:\\ProgramData" || pass "Save left no temporary file in C:\\ProgramData"
# Trying a profile writes it as the installed one; going back puts the saved file back as it was.
cp "$profile" "$VELOMAR_WORK/ui-saved-profile.txt"
request "Try an age profile" 200 "${with_token[@]}" "${as_json[@]}" \
    -d '{"trial":"","profile":{"form":"age","age":70}}' "$base/api/try"
trial=$(grep -o '"trial":"[0-9a-f]*"' "$body" | cut -d'"' -f4)
[ "$(tr -d '\r' <"$profile" 2>/dev/null | head -1)" = AGE ] && pass "Try wrote the tried profile" ||
    fail "Try wrote the tried profile"
request "Go back to saved" 200 "${with_token[@]}" "${as_json[@]}" \
    -d "{\"trial\":\"$trial\"}" "$base/api/try/end"
expect_body "Go back to saved" "Velomar uses your saved profile again"
cmp -s "$profile" "$VELOMAR_WORK/ui-saved-profile.txt" &&
    pass "Go back put the saved profile back byte for byte" ||
    fail "Go back put the saved profile back byte for byte"
left=$(ls "$WINEPREFIX/drive_c/ProgramData" | grep -v '^Velomar Workspace$' | grep -i velomar || true)
[ -z "$left" ] && pass "Go back left no record in C:\\ProgramData" ||
    fail "Go back left no record in C:\\ProgramData: $left"
# Listen renders in velomar.exe through the effect's processing; the reference is velomar render
# of the native build, through the native effect module, aligned, on the same file and profile.
native_tool="$VELOMAR_NATIVE_BUILD/tools/velomar/velomar"
compare="$VELOMAR_NATIVE_BUILD/tools/windows_host/velomar-raw-host"
native_drive="$VELOMAR_WORK/ui-native-drive"
mkdir -p "$native_drive"
cp "$profile" "$VELOMAR_WORK/ui-profile.txt"
listen_profile='profile={"form":"audiogram","left":[10,20,30,50,60],"right":[15,25,35,45,55]}'
# listen_matches NAME CLIP INPUT: the clip's after.wav against velomar render of INPUT.
listen_matches() {
    local name=$1 clip=$2 input=$3 out="$VELOMAR_WORK/ui-$1"
    curl -s -H "X-Velomar-Token: $token" -o "$out-after.wav" "$base/api/clips/$clip/after.wav"
    if ! VELOMAR_DRIVE_C="$native_drive" "$native_tool" render --profile "$VELOMAR_WORK/ui-profile.txt" \
        "$input" "$out-native.wav" >/dev/null 2>"$out-native.txt"; then
        fail "$name: velomar render of the reference"
        sed 's/^/       /' "$out-native.txt"
        return
    fi
    # As 32-bit floats; sox clips the reference at full scale as the 16-bit clip is clipped.
    sox "$out-native.wav" -t f32 "$out-native.raw" 2>/dev/null
    sox "$out-after.wav" -t f32 "$out-after.raw"
    # One 16-bit step: the rounding, and full scale, which 16 bits hold as 32767 / 32768.
    if verdict=$("$compare" compare --tolerance 3.1e-5 "$out-native.raw" "$out-after.raw"); then
        pass "$name: after agrees with velomar render: $verdict"
    else
        fail "$name: after differs from velomar render: $verdict"
    fi
}
request "Listen to the example" 200 "${with_token[@]}" -F "$listen_profile" "$base/api/listen"
expect_body "Listen to the example" '"channels":2,"clip":"1","frames":283901,'
expect_body "Listen to the example" '"sampleRate":48000'
curl -s -H "X-Velomar-Token: $token" -o "$VELOMAR_WORK/ui-example-before.wav" "$base/api/clips/1/before.wav"
if [ "$(soxi -s "$VELOMAR_WORK/ui-example-before.wav")" = 283901 ] &&
    [ "$(soxi -c "$VELOMAR_WORK/ui-example-before.wav")" = 2 ]; then
    pass "Listen to the example: before is the example, 283901 stereo frames"
else
    fail "Listen to the example: before is the example, 283901 stereo frames"
fi
listen_matches example 1 "$VELOMAR_WORK/ui-example-before.wav"
# A file of the listener's own: mono, 44.1 kHz, 24 bits.
own="$VELOMAR_WORK/ui-own.wav"
sox "$VELOMAR_WORK/ui-example-before.wav" -b 24 -c 1 -r 44100 "$own" trim 0 3
request "Listen to a mono 24-bit WAV at 44.1 kHz" 200 "${with_token[@]}" -F "$listen_profile" \
    -F "audio=@$own;filename=clip" "$base/api/listen"
expect_body "Listen to a mono 24-bit WAV at 44.1 kHz" '"channels":1,"clip":"2","frames":132300,'
listen_matches own-mono 2 "$own"
# Files Listen here cannot take: the words say what the file is and what to do, the reader's own
# reason stands apart as the details.
sox -n -r 48000 -c 2 "$VELOMAR_WORK/ui-clip.flac" synth 0.2 sine 1000 2>/dev/null
sox -n -r 48000 -c 2 -e a-law "$VELOMAR_WORK/ui-alaw.wav" synth 0.2 sine 1000 2>/dev/null
printf 'ID3\4\0\0\0\0\0\0 not really' >"$VELOMAR_WORK/ui-clip.mp3"
printf 'a text file' >"$VELOMAR_WORK/ui-clip.txt"
refused_clips=(
    "ui-clip.flac|\"error\":\"this is a FLAC file, and Velomar on Windows listens to WAV files only: save the clip as a WAV file|\"details\":\"this file is not a WAV file velomar.exe reads: it does not start as RIFF WAVE\""
    "ui-clip.mp3|\"error\":\"this is an MP3 file, and Velomar on Windows listens to WAV files only|it does not start as RIFF WAVE"
    "ui-clip.txt|\"error\":\"Velomar on Windows listens to WAV files only, and this file is none: save the clip as a WAV file|it does not start as RIFF WAVE"
    "ui-alaw.wav|\"error\":\"this WAV file keeps its sound in a form Velomar cannot read here: save it again as 16- or 24-bit PCM WAV|\"details\":\"this file is not a WAV file velomar.exe reads: it holds neither PCM of 8 to 32 bits nor float samples\""
)
for case in "${refused_clips[@]}"; do
    IFS='|' read -r file words details <<<"$case"
    request "Listen to $file" 400 "${with_token[@]}" -F "$listen_profile" \
        -F "audio=@$VELOMAR_WORK/$file;filename=clip" "$base/api/listen"
    expect_body "Listen to $file" "$words"
    expect_body "Listen to $file, the details apart" "$details"
done
rm -f "$profile"

echo "the page in a browser"
# Debian's chromium driven by playwright-core from the browser tests' lock file, as the Linux page's
# tests run it; the screenshot stays in the build folder.
modules="$VELOMAR_WINDOWS_BUILD/ui-browser-tests"
if tests/ui/browser/install-modules.sh "$modules" >"$VELOMAR_WORK/ui-modules.txt" 2>&1 &&
    cp tests/ui/browser/wine/*.test.mjs "$modules/" &&
    (cd "$modules" &&
    VELOMAR_UI_ADDRESS="$base/?token=$token" \
    VELOMAR_ENDPOINTS="{\"plain\":\"$plain_endpoint\",\"vendor\":\"$vendor_endpoint\",\"disabled\":\"$disabled_endpoint\",\"gone\":\"$gone_endpoint\"}" \
    VELOMAR_CLSID="$velomar_clsid" VELOMAR_ARTEFACTS="$VELOMAR_WINDOWS_BUILD/ui-artefacts" \
    CHROMIUM="${CHROMIUM:-/usr/bin/chromium}" \
    node --test --test-reporter=spec ./devices_page.test.mjs >"$VELOMAR_WORK/ui-browser.txt" 2>&1); then
    pass "the page in chromium: the devices, their switches, the status facts, Listen of the example, attach and detach"
else
    fail "the page in chromium"
    cat "$VELOMAR_WORK/ui-modules.txt" "$VELOMAR_WORK/ui-browser.txt" 2>/dev/null | sed 's/^/       /' | tail -40
fi
export_endpoints after >"$VELOMAR_WORK/ui-tree-after.reg"
if cmp -s "$VELOMAR_WORK/ui-tree-before.reg" "$VELOMAR_WORK/ui-tree-after.reg"; then
    pass "after the browser's attach and detach: the MMDevices tree is byte for byte as before"
else
    fail "after the browser's attach and detach: the MMDevices tree differs from before"
fi

stop_server
finish
