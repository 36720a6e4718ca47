#!/usr/bin/env bash
# velomar.exe under wine, installed as the setup program installs it (the tool and the DLL side by
# side), on render endpoints seeded the way Windows stores them (endpoint-fixture.sh): devices
# lists them; attach then detach leaves the MMDevices tree byte for byte as it was, also after a
# second attach; a detach after Windows or a driver replaced the effect restores nothing and says
# why; status answers for each state of the installation; uninstall undoes everything.
# Wine's own MMDevice API rewrites the states of the endpoints it finds in the registry when it
# loads (it has no driver for them), so it is kept out of these checks: the tool then knows no
# default endpoint, as on a system without an audio driver.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/endpoint-fixture.sh"
with_mmdevapi="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDLLOVERRIDES="$with_mmdevapi;mmdevapi=d"

tool='C:\Program Files\Velomar\velomar.exe'
install_built tools/velomar/velomar.exe module/VelomarAPO.dll
profile="$(profile_folder)/configuration.txt"
rm -f "$profile"

out="$VELOMAR_WORK/velomar-out.txt"
err="$VELOMAR_WORK/velomar-err.txt"
# Runs velomar.exe; its status in $status, its output in $out and $err (line ends made LF).
velomar() {
    wine "$tool" "$@" >"$out.raw" 2>"$err.raw"
    status=$?
    tr -d '\r' <"$out.raw" >"$out"
    grep -v 'wine32\|multiarch\|dpkg --add-architecture\|apt-get install wine32' "$err.raw" |
        tr -d '\r' >"$err"
}

expect_status() {
    local what=$1 wanted=$2
    if [ "$status" -eq "$wanted" ]; then
        pass "$what: exit $wanted"
    else
        fail "$what: exit $status, expected $wanted"
        sed 's/^/       /' "$out" "$err"
    fi
}

# words_first WHAT: each line on standard error is the listener's words, and ids, keys and codes
# come only after "details:".
words_first() {
    local what=$1 line
    while IFS= read -r line; do
        line=${line%%(details:*}
        if grep -qE '\{[0-9a-fA-F]{8}-|0x[0-9a-fA-F]{4}' <<<"$line"; then
            fail "$what: an id or a code before details: '$line'"
            return
        fi
    done <"$err"
    pass "$what: ids and codes only after details:"
}

expect_output() {
    local what=$1 file=$2 text=$3
    if grep -qF -- "$text" "$file"; then
        pass "$what: says \"$text\""
    else
        fail "$what: does not say \"$text\""
        sed 's/^/       /' "$out" "$err"
    fi
}

fx_value() {
    run_wine reg query "$render_key\\$1\\FxProperties" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" 'index($0, name) {sub(/^ +[^ ]+ +[^ ]+ +/, ""); print}'
}

same_tree_as_before() {
    local what=$1
    export_endpoints after >"$VELOMAR_WORK/tree-after.reg"
    if cmp -s "$VELOMAR_WORK/tree-before.reg" "$VELOMAR_WORK/tree-after.reg"; then
        pass "$what: the MMDevices tree is byte for byte as before"
    else
        fail "$what: the MMDevices tree differs from before"
        diff <(iconv -f UTF-16LE -t UTF-8 "$VELOMAR_WORK/tree-before.reg") \
            <(iconv -f UTF-16LE -t UTF-8 "$VELOMAR_WORK/tree-after.reg") | head -20 | sed 's/^/       /'
    fi
}

seed_endpoints
export_endpoints before >"$VELOMAR_WORK/tree-before.reg"

echo "devices"
velomar devices --all --tab
expect_status "devices --all --tab" 0
expected_tab=$(printf '%s\n' \
    "$plain_endpoint	Speakers (High Definition Audio Device)	active	no	no" \
    "$vendor_endpoint	Headphones (Vendor USB Audio)	active	no	no" \
    "$disabled_endpoint	Speakers (Laptop Audio)	active	no	no" \
    "$gone_endpoint	Old HDMI Output	not present	no	no" | LC_ALL=C sort)
if [ "$(LC_ALL=C sort "$out")" = "$expected_tab" ]; then
    pass "devices --all --tab: the four endpoints with name, state, attached and default"
else
    fail "devices --all --tab lists the endpoints"
    diff <(echo "$expected_tab") <(LC_ALL=C sort "$out") | sed 's/^/       /'
fi
velomar devices --tab
if [ "$(wc -l <"$out")" -eq 3 ] && ! grep -qF "$gone_endpoint" "$out"; then
    pass "devices --tab: the endpoint that is not present only with --all"
else
    fail "devices --tab leaves out the endpoint that is not present"
fi
velomar devices --json
expect_status "devices --json" 0
json_object=$(grep -F "\"id\": \"$disabled_endpoint\"" "$out" | sed 's/,$//')
if [ "$json_object" = " {\"id\": \"$disabled_endpoint\", \"name\": \"Speakers (Laptop Audio)\", \"state\": \"active\", \"attached\": false, \"enhancementsDisabled\": true, \"default\": false, \"effect\": \"a maker's stream effect $vendor_sfx, enhancements off\"}" ]; then
    pass "devices --json: id, name, state, attached, enhancementsDisabled, default"
else
    fail "devices --json: the object of the endpoint with enhancements off is \"$json_object\""
fi

echo "status before install"
velomar status --json
expect_status "status, not installed" 1
expect_output "status --json, not installed" "$out" '"installed": false'

echo "install"
velomar install
expect_status "install" 0
if run_wine reg query "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\$velomar_clsid\\InprocServer32" |
    tr -d '\r' | grep -qF 'C:\Program Files\Velomar\VelomarAPO.dll'; then
    pass "install registered the DLL beside the tool"
else
    fail "install registered the DLL beside the tool"
fi
[ -d "$(profile_folder)" ] && pass "install created the profile folder" ||
    fail "install created the profile folder"
[ ! -e "$profile" ] && pass "install wrote no profile" || fail "install wrote no profile"
velomar status --json
expect_status "status, installed, not attached" 1
expect_output "status --json, installed, not attached" "$out" '"installed": true'
expect_output "status --json, installed, not attached" "$out" '"attachedActive": 0'
# The DLL's product version, which tells builds apart, and the tool's own.
build_version=$(cat "$VELOMAR_WINDOWS_BUILD/velomar-version.txt")
if grep -qF "\"besideTool\": true, \"version\": \"$build_version\"" "$out" &&
    grep -qF "{\"version\": \"$build_version\", \"installed\": true" "$out"; then
    pass "status --json: the registered DLL is the one beside the tool, both of version $build_version"
else
    fail "status --json: the registered DLL is the one beside the tool, both of version $build_version"
fi
# A copy of the tool elsewhere sees the registration of another DLL than its neighbour.
mkdir -p "$WINEPREFIX/drive_c/elsewhere"
cp "$(install_dir)/velomar.exe" "$WINEPREFIX/drive_c/elsewhere/"
wine 'C:\elsewhere\velomar.exe' status 2>/dev/null | tr -d '\r' >"$out"
expect_output "status of a tool beside no registered DLL" "$out" \
    "(not the module beside this program, C:\elsewhere\VelomarAPO.dll)"
# Installing from a copy with no effect beside it, or a file that is not one: the words say what
# to do, the path and the code come after details.
velomar_elsewhere() {
    wine 'C:\elsewhere\velomar.exe' "$@" >"$out.raw" 2>"$err.raw"
    status=$?
    tr -d '\r' <"$out.raw" >"$out"
    grep -v 'wine32\|multiarch\|dpkg --add-architecture\|apt-get install wine32' "$err.raw" |
        tr -d '\r' >"$err"
}
velomar_elsewhere install
expect_status "install with no effect beside the tool" 1
expect_output "install with no effect beside the tool" "$err" \
    "velomar: Velomar's effect is missing beside this program: install Velomar again (details: C:\elsewhere\VelomarAPO.dll: 0x"
words_first "install with no effect beside the tool"
printf 'not a module' >"$WINEPREFIX/drive_c/elsewhere/VelomarAPO.dll"
velomar_elsewhere install
expect_status "install with a file beside the tool that is no module" 1
expect_output "install with a file beside the tool that is no module" "$err" \
    "velomar: Velomar's effect cannot be loaded: install Velomar again (details: C:\elsewhere\VelomarAPO.dll: 0x"
words_first "install with a file beside the tool that is no module"
rm -f "$WINEPREFIX/drive_c/elsewhere/VelomarAPO.dll"

echo "attach"
velomar attach "$plain_endpoint" --no-restart
expect_status "attach the plain endpoint" 0
velomar attach "{0.0.0.00000000}.$vendor_endpoint" --no-restart
expect_status "attach the vendor's endpoint by its MMDevice id" 0
velomar attach "$disabled_endpoint"
expect_status "attach the endpoint with enhancements off, restart asked" 0
expect_output "attach where there is no audio service" "$out" \
    "no Windows Audio service on this system: a restart of Windows applies the change"
while read -r endpoint name wanted; do
    value=$(fx_value "$endpoint" "$name")
    if [ "$value" = "$wanted" ]; then
        pass "attached: $endpoint $name is $wanted"
    else
        fail "attached: $endpoint $name is '$value', expected '$wanted'"
    fi
done <<VALUES
$plain_endpoint $pkey_sfx $velomar_clsid
$plain_endpoint $pkey_sfx_modes $default_mode
$vendor_endpoint $pkey_sfx $velomar_clsid
$vendor_endpoint $pkey_composite_sfx $vendor_sfx\\0$vendor_second_sfx\\0$velomar_clsid
$vendor_endpoint $pkey_sfx_modes $default_mode\\0$movie_mode
$vendor_endpoint $pkey_mfx $vendor_mfx
$disabled_endpoint $pkey_sfx $velomar_clsid
$disabled_endpoint $pkey_disable_sysfx 0x0
VALUES
velomar attach "$vendor_endpoint" --no-restart
expect_output "attach again" "$out" "already attached, nothing changed"
velomar attach "$gone_endpoint\\..\\..\\x" --no-restart
expect_status "attach with a path for an id" 2
# A device by its name, as Windows' sound settings show it.
velomar attach "headphones (vendor usb audio)" --no-restart
expect_status "attach by the device's name, in any case" 0
expect_output "attach by the device's name" "$out" "Headphones (Vendor USB Audio): already attached, nothing changed"
velomar attach "Headphones" --no-restart
expect_status "attach by a name no device has" 2
expect_output "attach by a name no device has" "$err" \
    'velomar: no playback device is named "Headphones" (velomar devices --all lists their names and ids)'
run_wine reg add "$render_key\\$gone_endpoint\\Properties" /v "$pkey_friendly_name" /t REG_SZ \
    /d "Headphones (Vendor USB Audio)" /f >/dev/null
velomar attach "Headphones (Vendor USB Audio)" --no-restart
expect_status "attach by a name two devices have" 2
expect_output "attach by a name two devices have" "$err" \
    'velomar: 2 playback devices are named "Headphones (Vendor USB Audio)": give the id of the one you mean'
run_wine reg delete "$render_key\\$gone_endpoint\\Properties" /v "$pkey_friendly_name" /f >/dev/null

echo "status"
velomar status --json
expect_status "status, attached, no profile" 1
expect_output "status --json, attached, no profile" "$out" '"attachedActive": 3'
expect_output "status --json, attached, no profile" "$out" '"form": "none"'
velomar status
expect_output "status, attached, no profile" "$out" "no profile: the effect uses the no-loss set-up"
velomar profile audiogram --left 10,20,30,40,50 --right 15,25,35,45,55
expect_status "profile audiogram, the installed profile" 0
velomar status --json
expect_status "status, attached with a readable profile" 0
expect_output "status --json, attached with a readable profile" "$out" \
    '"form": "audiogram", "age": null, "left": [10, 20, 30, 40, 50], "right": [15, 25, 35, 45, 55]'
expect_output "status --json, attached with a readable profile" "$out" '"working": true'
# Status exits 0 only for a profile that compensates: a profile of no loss, by its age or by a line 1
# that makes an audiogram an age, is said and exits 1.
status_cases=(
    'age 12|AGE\n12\n0\n|1|reads its profile, which asks for no compensation (age 18 or less): save the listener'"'"'s own'
    'age 18|AGE\n18\n0\n|1|reads its profile, which asks for no compensation (age 18 or less)'
    'age 19|AGE\n19\n0\n|0|the effect is installed, attached to 3 active endpoints and reads its profile'
    'age 98|AGE\n98\n0\n|0|the effect is installed, attached to 3 active endpoints and reads its profile'
    'age 99|AGE\n99\n0\n|1|which asks for no compensation (age above 98)'
    'age 70|AGE\n70\n0\n|0|the effect is installed, attached to 3 active endpoints and reads its profile'
    'a lower-case line 1|audiogram\n20,25,35\n0\n|1|reads its profile, which is read as age 20 because line 1 is '"'"'audiogram'"'"', not AUDIOGRAM'
    'a line 1 with a blank, age 70|AUDIOGRAM \n70\n0\n|1|which is read as age 70 because line 1 is '"'"'AUDIOGRAM '"'"', not AUDIOGRAM'
    'an audiogram|AUDIOGRAM\n20 25 35 50 60 0 15 25 30 45 55 0\n20 25 35 50 60 0 15 25 30 45 55 0\n|0|the effect is installed, attached to 3 active endpoints and reads its profile'
)
for case in "${status_cases[@]}"; do
    IFS='|' read -r what bytes wanted text <<<"$case"
    printf "$bytes" >"$profile"
    velomar status
    expect_status "status with $what" "$wanted"
    expect_output "status with $what" "$out" "$text"
done
printf 'AGE\n12\n0\n' >"$profile"
velomar status --json
expect_output "status --json with age 12" "$out" '"shortfall": "ageWithoutLoss"'
expect_output "status --json with age 12" "$out" '"compensates": false, "working": false'
printf 'audiogram\n20,25,35\n0\n' >"$profile"
velomar status --json
expect_output "status --json with a lower-case line 1" "$out" '"shortfall": "audiogramReadAsAge"'
# The devices by name; their ids only with --verbose, after details.
velomar status
if grep -qE '\{[0-9a-fA-F]{8}-|0x[0-9a-fA-F]{4}' "$out"; then fail "status: no endpoint id or code without --verbose"
else pass "status: no endpoint id or code without --verbose"; fi
expect_output "status" "$out" "Headphones (Vendor USB Audio): active, attached"
# Without wine's MMDevice API the device enumerator's class is not registered.
expect_output "status" "$out" \
    "Windows' list of audio devices is not available, so the default playback device is not known"
velomar status --verbose
expect_output "status --verbose" "$out" "details: Headphones (Vendor USB Audio) is endpoint $vendor_endpoint"
expect_output "status --verbose" "$out" "details: MMDeviceEnumerator: 0x80040154"
# Enhancements switched off again (by a person, or by the engine after failed loads): the effect
# does not run there, and attach turns them on again.
run_wine reg add "$render_key\\$disabled_endpoint\\FxProperties" /v "$pkey_disable_sysfx" /t REG_DWORD \
    /d 1 /f >/dev/null
velomar status --json
expect_output "status --json, enhancements off again on one endpoint" "$out" '"attachedActive": 2'
velomar attach "$disabled_endpoint" --no-restart
expect_output "attach where enhancements were switched off again" "$out" ": attached"
[ "$(fx_value "$disabled_endpoint" "$pkey_disable_sysfx")" = "0x0" ] &&
    pass "attach turned enhancements on again" || fail "attach turned enhancements on again"
# As editors save them: what the effect reads differently is said in both forms of status.
printf '\xef\xbb\xbfaudiogram\r\n20,25,35\r\n0\r\n' >"$profile"
velomar status
expect_output "status, a profile saved with a mark and line 1 in lower case" "$out" \
    "warning: the file starts with a UTF-8 byte-order mark, which is skipped"
expect_output "status, a profile saved with a mark and line 1 in lower case" "$out" \
    "warning: line 1 is not AUDIOGRAM: the effect reads this file as an age profile"
velomar status --json
expect_output "status --json, a profile saved with a mark and line 1 in lower case" "$out" \
    '"form": "age", "age": 20'
expect_output "status --json, a profile saved with a mark and line 1 in lower case" "$out" \
    '"warnings": ["the file starts with a UTF-8 byte-order mark, which is skipped", "line 1 is not AUDIOGRAM'
run_wine reg add "$render_key\\$plain_endpoint\\FxProperties" /v "$pkey_sfx" /t REG_SZ \
    /d "$vendor_second_sfx" /f >/dev/null
velomar status
expect_output "status, attachment lost" "$out" \
    "attachment lost: Windows or the driver replaced the effect; run velomar attach again"
velomar status --json
expect_output "status --json, attachment lost" "$out" \
    "{\"id\": \"$plain_endpoint\", \"name\": \"Speakers (High Definition Audio Device)\", \"state\": \"active\", \"attached\": false, \"attachmentLost\": true"
# Attach twice, detach once: the other two go back; the lost one is then the only attachment.
velomar detach "$vendor_endpoint" --no-restart
expect_output "detach of an endpoint attached twice" "$out" \
    "Headphones (Vendor USB Audio): detached, Velomar is no longer in its effects, which are as they were before velomar attach"
velomar detach "$disabled_endpoint" --no-restart
velomar status --json
expect_status "status, the only attachment lost" 1
expect_output "status --json, the only attachment lost" "$out" '"attachedActive": 0'

echo "detach"
velomar detach "$plain_endpoint" --no-restart
expect_status "detach after the effect was replaced" 1
expect_output "detach after the effect was replaced" "$out" \
    "Speakers (High Definition Audio Device): not fully detached: Windows or the driver changed its stream effect since velomar attach"
expect_output "detach after the effect was replaced, the keys only after details" "$out" \
    "  details: endpoint $plain_endpoint $pkey_sfx"
expect_output "detach after the effect was replaced, what to do by the device's name" "$out" \
    '  velomar detach --repair "Speakers (High Definition Audio Device)" takes Velomar out of all its effects'
if [ "$(fx_value "$plain_endpoint" "$pkey_sfx")" = "$vendor_second_sfx" ]; then
    pass "detach after the effect was replaced left the replacement"
else
    fail "detach after the effect was replaced left the replacement"
fi
if run_wine reg query "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velomar\\Attached\\$plain_endpoint" >/dev/null 2>&1; then
    pass "detach after the effect was replaced kept the record"
else
    fail "detach after the effect was replaced kept the record"
fi
# The stand-in for a driver update goes, so that the rest of the tree can be compared.
run_wine reg delete "$render_key\\$plain_endpoint\\FxProperties" /f >/dev/null
velomar detach --all --no-restart
expect_status "detach --all" 0
same_tree_as_before "attach, attach again, detach"
if run_wine reg query 'HKEY_LOCAL_MACHINE\SOFTWARE\Velomar' >/dev/null 2>&1; then
    fail "detach removed its records"
else
    pass "detach removed its records"
fi
velomar detach "$vendor_endpoint"
expect_status "detach twice, as attach twice" 0
expect_output "detach twice" "$out" "Headphones (Vendor USB Audio): not attached, nothing changed"

echo "uninstall"
velomar attach --all --no-restart
velomar uninstall --no-restart
expect_status "uninstall" 0
same_tree_as_before "attach --all, uninstall"
for key in "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\$velomar_clsid" \
    "HKEY_CLASSES_ROOT\\AudioEngine\\AudioProcessingObjects\\$velomar_clsid" \
    'HKEY_LOCAL_MACHINE\SOFTWARE\Velomar'; do
    if run_wine reg query "$key" >/dev/null 2>&1; then fail "uninstall removed $key"; else
        pass "uninstall removed $key"; fi
done
[ -f "$profile" ] && pass "uninstall kept the listener's profile" ||
    fail "uninstall kept the listener's profile"

echo "the default endpoint, through wine's own MMDevice API (last: it rewrites the endpoints' states)"
WINEDLLOVERRIDES="$with_mmdevapi" velomar attach --default --no-restart
if [ "$status" -eq 1 ] && grep -qF "no default playback device" "$err"; then
    pass "attach --default without an audio driver: exit 1, \"no default playback device\""
elif [ "$status" -eq 0 ]; then
    echo "  skip attach --default without a default device: this wine has an audio device"
    velomar detach --all --no-restart
else
    fail "attach --default without an audio driver: exit $status"
    sed 's/^/       /' "$err"
fi

echo "what wine cannot show"
echo "  skip rights: wine gives every program an administrator's token, so the refusal without"
echo "       elevation (\"... needs an administrator's rights: run it again from a command prompt"
echo "       opened with \"Run as administrator\"\") and keys owned by TrustedInstaller cannot occur;"
echo "       the decision is checked natively (RefusalByWindows in the tool's tests)"
echo "  skip the audio service: wine has no Windows Audio service to restart"
echo "  skip a real default endpoint: wine has no driver for the seeded endpoints"
finish
