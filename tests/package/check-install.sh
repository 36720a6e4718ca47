#!/usr/bin/env bash
# Silent installation, each group in a fresh prefix seeded with the endpoint fixture:
#   everywhere    /S /ATTACH=all into Program Files: files, COM class and APO keys, the uninstall
#                 entry, every active endpoint attached, the starting profile, status
#   own choices   a wrong /ATTACH refused; /ATTACH=default (wine names no default endpoint) into
#                 a folder of /D=, over a listener's profile that stays byte for byte; then
#                 /ATTACH=known, which also attaches the device that is not present now
set -uo pipefail
source "$(dirname "$0")/lib.sh"

reference=$(unpacked_package installed-reference)

# The files of the package in FOLDER, byte for byte as the zip holds them.
expect_installed_files() {
    local folder=$1 file missing=""
    for file in "${installed_files[@]}"; do
        [ -f "$folder/$file" ] || missing="$missing $file"
    done
    if [ -z "$missing" ]; then pass "files in $folder"; else fail "files in $folder, missing:$missing"; fi
    for file in VelomarAPO.dll velomar.exe; do
        cmp -s "$folder/$file" "$reference/$file" || fail "$file installed as packaged"
    done
    if diff -r "$folder/licences" "$reference/licences" >/dev/null; then
        pass "the licences installed as packaged"
    else
        fail "the licences installed as packaged"
    fi
}

expect_registered() {
    local dll_windows=$1 server
    server=$(reg_value "$class_key\\InprocServer32" "(Default)")
    if [ "$server" = "$dll_windows" ]; then
        pass "COM class registered for $server"
    else
        fail "COM class registered for $dll_windows (found '${server:-nothing}')"
    fi
    if run_wine reg query "$apo_key" >/dev/null; then pass "APO key present"; else fail "APO key present"; fi
}

expect_uninstall_entry() {
    local folder_windows=$1 name expected actual
    while IFS='|' read -r name expected; do
        actual=$(reg_value "$uninstall_key" "$name")
        if [ "$actual" = "$expected" ]; then
            pass "uninstall entry $name = $actual"
        else
            fail "uninstall entry $name: expected '$expected', found '$actual'"
        fi
    done <<LIST
DisplayName|Velomar
DisplayVersion|$VELOMAR_VERSION
Publisher|Velomar
InstallLocation|$folder_windows
UninstallString|"$folder_windows\\uninstall.exe"
QuietUninstallString|"$folder_windows\\uninstall.exe" /S
LIST
    local size
    size=$(reg_value "$uninstall_key" EstimatedSize)
    # In KiB: at least the size of the DLL.
    if [ -n "$size" ] && [ $((size)) -ge $(($(stat -c %s "$reference/VelomarAPO.dll") / 1024)) ]; then
        pass "uninstall entry EstimatedSize = $((size)) KiB"
    else
        fail "uninstall entry EstimatedSize: '$size'"
    fi
}

echo "-- /S /ATTACH=all into Program Files"
fresh_prefix everywhere
if run_setup "$setup_exe" /ATTACH=all; then pass "setup /S /ATTACH=all exits 0"; else fail "setup /S /ATTACH=all exits 0 (exit $?)"; fi
expect_installed_files "$(install_dir)"
expect_registered "$install_dir_windows\\VelomarAPO.dll"
expect_uninstall_entry "$install_dir_windows"
mapfile -t active < <(active_endpoints)
if [ ${#active[@]} -eq 0 ]; then
    fail "the endpoint fixture gives active endpoints"
fi
for id in "${active[@]}"; do
    if attached_to "$id"; then pass "attached to $id"; else fail "attached to $id"; fi
done
if [ "$(head -n 2 "$(profile_file)" 2>/dev/null | tr -d '\r' | tr '\n' ' ')" = "AGE 18 " ]; then
    pass "starting profile: the no-loss age"
else
    fail "starting profile: the no-loss age (found: $(head -c 40 "$(profile_file)" 2>&1))"
fi
# Installed and attached, but the starting profile compensates nothing: status says so, exit 1,
# until the listener's own profile is saved.
tool status >"$VELOMAR_WORK/status.txt"
status_exit=$?
if [ "$status_exit" -eq 1 ] && tr -d '\r' <"$VELOMAR_WORK/status.txt" |
    grep -qF "attached to 3 active endpoints and reads its profile, which asks for no compensation (age 18"; then
    pass "velomar.exe status with endpoints attached and the starting profile: exit 1, no compensation yet"
else
    fail "velomar.exe status with endpoints attached and the starting profile (exit $status_exit):"
    sed 's/^/       /' "$VELOMAR_WORK/status.txt"
fi
# What is installed, told apart from any other build: the tool's version and the effect module's.
if tr -d '\r' <"$VELOMAR_WORK/status.txt" | grep -qxF "velomar $VELOMAR_VERSION (this program)" &&
    tr -d '\r' <"$VELOMAR_WORK/status.txt" | grep -qF "VelomarAPO.dll (beside this program), version $VELOMAR_VERSION"; then
    pass "velomar.exe status names the version of the tool and of the effect module: $VELOMAR_VERSION"
else
    fail "velomar.exe status names the version of the tool and of the effect module ($VELOMAR_VERSION):"
    sed 's/^/       /' "$VELOMAR_WORK/status.txt"
fi
# Exit 1 with the starting profile: the output is read apart from the exit status.
tool status --json >"$VELOMAR_WORK/status.json"
if tr -d '\r' <"$VELOMAR_WORK/status.json" | grep -qF "{\"version\": \"$VELOMAR_VERSION\", \"installed\": true"; then
    pass "velomar.exe status --json names the version: $VELOMAR_VERSION"
else
    fail "velomar.exe status --json names the version: $VELOMAR_VERSION"
fi

# The link's strings are UTF-16: its target is the tool (stored name by name along the path, the
# folder whole as the working folder), its arguments "ui".
shortcut_strings=$(strings -el -n 2 "$(settings_shortcut)" 2>/dev/null | tr '\n' '|')
if [[ "|$shortcut_strings" == *"|ui|"* && "|$shortcut_strings" == *"|velomar.exe|"* &&
    "$shortcut_strings" == *'|C:\Program Files\Velomar|'* ]]; then
    pass "the Start-menu shortcut \"Velomar Settings\" runs velomar.exe ui"
else
    fail "the Start-menu shortcut \"Velomar Settings\" runs velomar.exe ui (its strings: $shortcut_strings)"
fi

echo "-- a wrong /ATTACH; /ATTACH=default into /D= over the listener's profile"
fresh_prefix choices
status=0
run_setup "$setup_exe" /ATTACH=some || status=$?
if [ "$status" -eq 2 ] && [ ! -e "$(install_dir)" ] && ! run_wine reg query "$uninstall_key" >/dev/null; then
    pass "/ATTACH=some refused with exit 2, nothing installed"
else
    fail "/ATTACH=some refused with exit 2, nothing installed (exit $status)"
fi

mkdir -p "$(profile_folder)"
listener="$VELOMAR_WORK/listener-profile.txt"
printf '\xef\xbb\xbfAUDIOGRAM\r\n10 20 30 40 50 0 15 25 35 45 55 0\r\n0 0 0 0 0 0 0 0 0 0 0 0\r\n' >"$listener"
cp "$listener" "$(profile_file)"
own_windows='C:\Apps\Velomar Test'
own_folder="$WINEPREFIX/drive_c/Apps/Velomar Test"
# /D= takes the rest of the command line, unquoted, as an administrator types it.
if run_setup "$setup_exe" '/D=C:\Apps\Velomar' 'Test'; then pass "setup /S /D=$own_windows exits 0"; else fail "setup /S /D=$own_windows exits 0 (exit $?)"; fi
expect_installed_files "$own_folder"
expect_registered "$own_windows\\VelomarAPO.dll"
expect_uninstall_entry "$own_windows"
if cmp -s "$listener" "$(profile_file)"; then
    pass "the listener's profile is byte-identical"
else
    fail "the listener's profile is byte-identical"
fi
attached=$(attached_count)
# Wine has no default render endpoint: /ATTACH=default finds none and attaches nothing.
if [ "$attached" -eq 0 ]; then
    pass "/ATTACH=default attaches nothing where there is no default endpoint (wine)"
else
    fail "/ATTACH=default attached $attached endpoints without a default one"
fi
echo "  skip the device page: it needs a person at the screen; the checks run the setup program silently"
status=0
run_wine "$own_folder/velomar.exe" status >/dev/null || status=$?
if [ "$status" -eq 1 ]; then
    pass "velomar.exe status exits 1 with nothing attached"
else
    fail "velomar.exe status exits 1 with nothing attached (exit $status)"
fi

# Windows keeps a device's endpoint while it is away (unplugged, disabled, not present) and uses
# it again when the device comes back; known attaches those too.
if run_setup "$setup_exe" /ATTACH=known; then pass "setup /S /ATTACH=known exits 0"; else fail "setup /S /ATTACH=known exits 0 (exit $?)"; fi
mapfile -t every < <(run_wine "$own_folder/velomar.exe" devices --all --tab | tr -d '\r' | awk -F'\t' '{print $1 "|" $3}')
missing=""
for entry in "${every[@]}"; do
    attached_to "${entry%%|*}" || missing="$missing ${entry%%|*}"
done
if [ ${#every[@]} -gt 0 ] && [ -z "$missing" ] && printf '%s\n' "${every[@]}" | grep -q '|not present$'; then
    pass "/ATTACH=known attached all ${#every[@]} endpoints, the one not present now among them"
else
    fail "/ATTACH=known attached all endpoints, the one not present among them (not attached:$missing; endpoints: ${every[*]})"
fi
finish
