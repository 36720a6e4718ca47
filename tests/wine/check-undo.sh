#!/usr/bin/env bash
# Undo that loses nothing, on endpoints as laptops carry them (endpoint-fixture.sh, laptop): for
# each case, attach, what Windows or a driver does meanwhile, then detach (or uninstall); the
# exit status, what it says, whether the record stays, and reg export of the MMDevices tree
# against the tree the case must end with, made from a fresh seed. Also the names and paths of
# other scripts: profile --output and fit --profile under "Zoë" and "小林", and the device list
# as the setup program reads it, with "Kopfhörer".
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endpoint-fixture.sh"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};mmdevapi=d"
# Arguments in UTF-8 reach the Windows side whole only under a UTF-8 locale.
export LC_ALL=C.UTF-8

tool='C:\Program Files\Velomar\velomar.exe'
install_built tools/velomar/velomar.exe module/VelomarAPO.dll
records='HKEY_LOCAL_MACHINE\SOFTWARE\Velomar'

out="$VELOMAR_WORK/undo-out.txt"
velomar() {
    wine "$tool" "$@" 2>&1 | grep -v 'wine32\|multiarch\|dpkg --add-architecture\|apt-get install wine32' |
        tr -d '\r' >>"$out"
    status=${PIPESTATUS[0]}
}
fx() { run_wine reg "$@" /f >/dev/null; }
fx_path() { echo "$render_key\\$1\\FxProperties"; }
no_velomar_anywhere() {
    ! iconv -f UTF-16LE -t UTF-8 "$1" | grep -qi "${velomar_clsid//[\{\}]/}"
}

# undo_case NAME STATUS TEXT RECORD EXPECTED ACT
#   EXPECTED: commands that turn a fresh seed into the tree the case must end with
#   ACT: attach, what Windows or the driver does, and the detach under test (its status counts)
#   RECORD: kept or gone, the record of attach afterwards
undo_case() {
    local name=$1 wanted_status=$2 text=$3 record=$4 expected=$5 act=$6
    run_wine reg delete "$records" /f >/dev/null 2>&1
    seed_endpoints laptop
    eval "$expected"
    export_endpoints expected >"$VELOMAR_WORK/tree-expected.reg"
    seed_endpoints laptop
    : >"$out"
    eval "$act"
    if [ "$status" -eq "$wanted_status" ] && grep -qF -- "$text" "$out"; then
        pass "$name: exit $wanted_status, says \"$text\""
    else
        fail "$name: exit $status (expected $wanted_status), expected to say \"$text\""
        sed 's/^/       /' "$out"
    fi
    local kept=gone
    run_wine reg query "$records\\Attached" >/dev/null 2>&1 && kept=kept
    [ "$kept" = "$record" ] && pass "$name: the record of attach is $record" ||
        fail "$name: the record of attach is $kept, expected $record"
    export_endpoints after >"$VELOMAR_WORK/tree-after.reg"
    if cmp -s "$VELOMAR_WORK/tree-expected.reg" "$VELOMAR_WORK/tree-after.reg"; then
        pass "$name: reg export of the MMDevices tree as expected"
    else
        fail "$name: reg export of the MMDevices tree differs from the expected one"
        diff <(iconv -f UTF-16LE -t UTF-8 "$VELOMAR_WORK/tree-expected.reg") \
            <(iconv -f UTF-16LE -t UTF-8 "$VELOMAR_WORK/tree-after.reg") | head -20 | sed 's/^/       /'
    fi
}

echo "the undo table"
undo_case "healthy" 0 "Kopfhörer (USB-Audio): detached, Velomar is no longer in its effects, which are as they were" gone ":" \
    'velomar attach --all --no-restart; velomar detach --all --no-restart'
undo_case "rewritten value: enhancements switched off again" 0 \
    "Speakers (Laptop Audio): detached, Velomar is no longer in its effects, which are as they were" gone ":" \
    'velomar attach "$disabled_endpoint" --no-restart
     fx add "$(fx_path "$disabled_endpoint")" /v "$pkey_disable_sysfx" /t REG_DWORD /d 1
     velomar detach "$disabled_endpoint" --no-restart'
undo_case "rewritten value: the driver's new stream effect" 1 \
    "Speakers (Intel(R) Smart Sound Technology): not fully detached: Windows or the driver changed its stream effect since velomar attach" kept \
    'fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"' \
    'velomar attach "$offload_endpoint" --no-restart
     fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"
     velomar detach "$offload_endpoint" --no-restart'
undo_case "rewritten value, then --repair" 0 \
    "kept as Windows or the driver set it since: its stream effect" gone \
    'fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"' \
    'velomar attach "$offload_endpoint" --no-restart
     fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"
     velomar detach "$offload_endpoint" --no-restart
     velomar detach "$offload_endpoint" --repair --no-restart'
undo_case "partial rewrite: the driver's list keeps Velomar" 0 \
    "Headphones (Vendor USB Audio): detached, Velomar is no longer in its effects" gone \
    'fx add "$(fx_path "$vendor_endpoint")" /v "$pkey_composite_sfx" /t REG_MULTI_SZ /d "$vendor_sfx"' \
    'velomar attach "$vendor_endpoint" --no-restart
     fx add "$(fx_path "$vendor_endpoint")" /v "$pkey_composite_sfx" /t REG_MULTI_SZ /d "$vendor_sfx\\0$velomar_clsid"
     velomar detach "$vendor_endpoint" --no-restart'
undo_case "attached without record: detach says what --repair does" 1 \
    "Kopfhörer (USB-Audio): Velomar is still in its list of stream effects and stream effect" gone \
    'fx add "$(fx_path "$w11_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$velomar_clsid"
     fx add "$(fx_path "$w11_endpoint")" /v "$pkey_composite_sfx" /t REG_MULTI_SZ /d "$w11_sfx\\0$velomar_clsid"' \
    'fx add "$(fx_path "$w11_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$velomar_clsid"
     fx add "$(fx_path "$w11_endpoint")" /v "$pkey_composite_sfx" /t REG_MULTI_SZ /d "$w11_sfx\\0$velomar_clsid"
     velomar detach "$w11_endpoint" --no-restart'
undo_case "attached without record, --repair" 0 \
    "Kopfhörer (USB-Audio): detached, Velomar is no longer in its effects" gone ":" \
    'fx add "$(fx_path "$w11_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$velomar_clsid"
     fx add "$(fx_path "$w11_endpoint")" /v "$pkey_composite_sfx" /t REG_MULTI_SZ /d "$w11_sfx\\0$velomar_clsid"
     fx add "$(fx_path "$inbox_endpoint")" /v "$pkey_mfx" /t REG_SZ /d "$velomar_clsid"
     velomar detach "Kopfhörer (USB-Audio)" --repair --no-restart
     velomar detach "$inbox_endpoint" --repair --no-restart'
undo_case "removed endpoint" 0 "no longer in Windows" gone \
    'run_wine reg delete "$render_key\\$plain_endpoint" /f >/dev/null' \
    'velomar attach "$plain_endpoint" --no-restart
     run_wine reg delete "$render_key\\$plain_endpoint" /f >/dev/null
     velomar detach "$plain_endpoint" --no-restart'
undo_case "detach twice exits as attach twice" 0 \
    "Speakers (High Definition Audio Device): not attached, nothing changed" gone ":" \
    'velomar attach "$plain_endpoint" --no-restart; velomar detach "$plain_endpoint" --no-restart
     velomar detach "$plain_endpoint" --no-restart'
undo_case "uninstall with a rewritten value and Velomar put in by other means" 0 "unregistered" gone \
    'fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"' \
    'velomar install; velomar attach --all --no-restart
     fx add "$(fx_path "$offload_endpoint")" /v "$pkey_sfx" /t REG_SZ /d "$vendor_second_sfx"
     fx add "$(fx_path "$inbox_endpoint")" /v "$pkey_mfx" /t REG_SZ /d "$velomar_clsid"
     velomar uninstall --no-restart'
no_velomar_anywhere "$VELOMAR_WORK/tree-after.reg" &&
    pass "uninstall: no endpoint names Velomar's class" ||
    fail "uninstall: an endpoint still names Velomar's class"
run_wine reg query "$records" >/dev/null 2>&1 && fail "uninstall removed $records" ||
    pass "uninstall removed $records"

echo "what attaching does, said before"
run_wine reg delete "$records" /f >/dev/null 2>&1
seed_endpoints laptop
export_endpoints dry-before >"$VELOMAR_WORK/tree-dry-before.reg"
# A maker's effect registered with the audio engine is named as registered, its CLSID beside.
maker_apo="HKEY_CLASSES_ROOT\\AudioEngine\\AudioProcessingObjects\\$offload_sfx"
run_wine reg add "$maker_apo" /v FriendlyName /t REG_SZ /d "Smart Sound Effects" /f >/dev/null
: >"$out"
velomar devices
effects=(
    "Speakers (Realtek(R) Audio): active, not attached, enhancements on; effect now: Windows' own enhancements (LFX/GFX)"
    "Speakers (Intel(R) Smart Sound Technology): active, not attached, enhancements on; effect now: a maker's stream effect \"Smart Sound Effects\" $offload_sfx"
    "Kopfhörer (USB-Audio): active, not attached, enhancements on; effect now: a maker's stream effect $w11_sfx"
    "Speakers (High Definition Audio Device): active, not attached, enhancements on; effect now: none"
    "  id $w11_endpoint"
)
for line in "${effects[@]}"; do
    grep -qF -- "$line" "$out" && pass "devices: $line" || fail "devices: $line"
done
: >"$out"
velomar attach --all --dry-run
said=(
    "Speakers (Realtek(R) Audio): would be attached"
    "  Windows' own enhancements here (Loudness Equalization, Room Correction and the like) stop"
    "  Velomar replaces the maker's stream effect \"Smart Sound Effects\" $offload_sfx: its stream enhancements stop until velomar detach"
    "  Velomar joins the list of stream effects; the maker's effects in it keep working"
    "  enhancements are switched on again, the maker's effects on this device too"
    "nothing written (--dry-run)"
)
for line in "${said[@]}"; do
    grep -qF -- "$line" "$out" && pass "attach --all --dry-run: $line" || {
        fail "attach --all --dry-run: $line"
        sed 's/^/       /' "$out"
    }
done
export_endpoints dry-after >"$VELOMAR_WORK/tree-dry-after.reg"
cmp -s "$VELOMAR_WORK/tree-dry-before.reg" "$VELOMAR_WORK/tree-dry-after.reg" &&
    pass "attach --dry-run wrote nothing" || fail "attach --dry-run wrote nothing"
run_wine reg delete "$maker_apo" /f >/dev/null

echo "names and paths in any script"
for folder in 'Zoë' '小林'; do
    mkdir -p "$WINEPREFIX/drive_c/users/$folder/Documents"
    windows_file="C:\\users\\$folder\\Documents\\age70.txt"
    : >"$out"
    velomar profile age 70 --output "$windows_file"
    if [ "$status" -eq 0 ] && [ -s "$WINEPREFIX/drive_c/users/$folder/Documents/age70.txt" ]; then
        pass "profile --output under $folder: written there"
    else
        fail "profile --output under $folder: exit $status"
        sed 's/^/       /' "$out"
    fi
    : >"$out"
    velomar fit --profile "$windows_file"
    if [ "$status" -eq 0 ] && grep -qF "$windows_file: age 70" "$out"; then
        pass "fit --profile under $folder: read, and named as typed"
    else
        fail "fit --profile under $folder: exit $status"
        sed 's/^/       /' "$out" | head -5
    fi
done
echo "who may change the profile"
: >"$out"
velomar install
velomar profile age 18
: >"$out"
velomar status --verbose
# Wine keeps no access lists on files (it answers from the Unix mode), so the list shown as set is
# the one install hands to SetNamedSecurityInfoW; on Windows status shows it as it is on disk.
for entry in 'Velomar Workspace NT AUTHORITY\SYSTEM:(OI)(CI)(F)' 'BUILTIN\Administrators:(OI)(CI)(F)' \
    'NT AUTHORITY\LOCAL SERVICE:(OI)(CI)(RX)' 'NT AUTHORITY\INTERACTIVE:(RX,WD)' \
    'NT AUTHORITY\INTERACTIVE:(OI)(IO)(M)' 'configuration.txt NT AUTHORITY\SYSTEM:(F)' \
    'NT AUTHORITY\INTERACTIVE:(M)' 'NT AUTHORITY\LOCAL SERVICE:(RX)'; do
    grep -qF -- "$entry" "$out" && pass "status --verbose: the profile's access has $entry" ||
        fail "status --verbose: the profile's access has $entry"
done
if grep -qi 'elevated' "$out"; then fail "status --verbose speaks of elevation"; else
    pass "status --verbose: no advice to elevate"; fi
sed -n '/^details: who may/,$p' "$out" | sed 's/^/       /'
# The checks after this one start from an installation without registration or profile.
velomar uninstall --no-restart
rm -f "$(profile_folder)/configuration.txt"

seed_endpoints laptop
wine "$tool" devices --tab --utf16 >"$VELOMAR_WORK/devices-utf16.txt" 2>/dev/null
if [ "$(head -c 2 "$VELOMAR_WORK/devices-utf16.txt" | od -An -tx1 | tr -d ' ')" = fffe ] &&
    iconv -f UTF-16LE -t UTF-8 "$VELOMAR_WORK/devices-utf16.txt" | tr -d '\r' |
    grep -qF "$w11_endpoint	Kopfhörer (USB-Audio)	active	no	no"; then
    pass "devices --tab --utf16: UTF-16 LE with its mark, \"Kopfhörer\" as written, as the setup reads it"
else
    fail "devices --tab --utf16: \"Kopfhörer\" as written"
    od -c "$VELOMAR_WORK/devices-utf16.txt" | head -5 | sed 's/^/       /'
fi
finish
