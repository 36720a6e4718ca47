#!/usr/bin/env bash
# One clip, one profile: rendered by the native build and by the Windows build under wine; the two
# must agree sample for sample within 1e-6.
#   check-render.sh dll          wine creates the effect through the DLL's own DllGetClassObject
#   check-render.sh registered   wine creates it through CoCreateInstance (the DLL must be registered)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${VELOMAR_NATIVE_BUILD:?}"
way=${1:-}
case "$way" in
    dll | registered) ;;
    *)
        echo "usage: check-render.sh dll|registered" >&2
        exit 2
        ;;
esac

native_host="$VELOMAR_NATIVE_BUILD/tools/windows_host/velomar-raw-host"
native_module="$VELOMAR_NATIVE_BUILD/module/libvelomar_apo.so"
windows_host="$VELOMAR_WINDOWS_BUILD/tools/windows_host/velomar-raw-host.exe"
dll="$VELOMAR_WINDOWS_BUILD/module/VelomarAPO.dll"
tolerance=1e-6
for file in "$native_host" "$native_module" "$windows_host" "$dll"; do
    [ -f "$file" ] || fail "$file was built"
done
[ "$check_failures" -eq 0 ] || finish

native_drive="$VELOMAR_WORK/native_drive_c"

# install_profile TEXT: the same profile for the native stand-in's drive C and for wine's.
install_profile() {
    for folder in "$native_drive/ProgramData/Velomar Workspace" "$(profile_folder)"; do
        mkdir -p "$folder"
        printf '%b' "$1" >"$folder/configuration.txt"
    done
}

# render NAME CHANNELS RATE PERIOD PROFILE: one case, every way of rendering it, compared.
render() {
    local name=$1 channels=$2 rate=$3 period=$4 profile=$5
    local clip="$VELOMAR_WORK/$name-in.raw" out="$VELOMAR_WORK/$name"
    local stream=(--channels "$channels" --rate "$rate" --period "$period")
    echo "case $name: $channels channels, $rate Hz, periods of $period frames"
    install_profile "$profile"
    if ! "$native_host" signal --channels "$channels" --rate "$rate" --seconds 3 "$clip"; then
        fail "$name: test clip written"
        return
    fi
    if VELOMAR_DRIVE_C="$native_drive" "$native_host" render "${stream[@]}" --module "$native_module" \
        "$clip" "$out-native.raw" >/dev/null; then
        pass "$name: native render"
    else
        fail "$name: native render"
        return
    fi
    local module=()
    [ "$way" = dll ] && module=(--module "$(windows_path "$dll")")
    if run_wine "$windows_host" render "${stream[@]}" "${module[@]}" "$(windows_path "$clip")" \
        "$(windows_path "$out-$way.raw")" >/dev/null; then
        local verdict
        if verdict=$("$native_host" compare --tolerance "$tolerance" "$out-native.raw" "$out-$way.raw"); then
            pass "$name: wine ($way) agrees with native: $verdict"
        else
            fail "$name: wine ($way) differs from native: $verdict"
        fi
    else
        fail "$name: render under wine ($way)"
    fi
    # An effect that passed its input through unchanged would agree everywhere, proving nothing.
    if "$native_host" compare --tolerance 1e-3 "$clip" "$out-native.raw" >/dev/null; then
        fail "$name: the effect changes the clip"
    else
        pass "$name: the effect changes the clip"
    fi
}

render stereo-audiogram 2 48000 480 'AUDIOGRAM\n10 15 30 45 60 0 5 20 35 50 65 0\n0 0 0 0 0 0 0 0 0 0 0 0\n'
render mono-age 1 44100 441 'AGE\n75\n0\n'
render five-channels-age 5 48000 256 'AGE\n60\n0\n'
finish
