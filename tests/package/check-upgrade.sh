#!/usr/bin/env bash
# An upgrade from the package of a lower version: one uninstall entry, with the new version; the
# files replaced; the listener's profile and the attachments exactly as they were. Then an upgrade
# while a process holds the effect, as the audio engine does: the DLL is replaced at the next
# start (wineboot -r stands in for it) and the setup program exits 3010 to say so.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${VELOMAR_LOWER_DIST:?}" "${VELOMAR_LOWER_VERSION:?}"

reference=$(unpacked_package upgrade-reference)

# The values and keys an upgrade must keep: the endpoints and the tool's record of attachments.
export_kept() {
    local saved=("${touched_keys[@]}")
    touched_keys=("$mmdevices_key" "$own_key")
    export_touched_keys "$1"
    touched_keys=("${saved[@]}")
}

# The subkeys of Uninstall whose DisplayName is Velomar.
velomar_entries() {
    run_wine reg query "$uninstall_root" /s | tr -d '\r' |
        awk '/^HKEY_/ {key = $0} /^    DisplayName    REG_SZ    Velomar$/ {print key}'
}

lower_setup=$(setup_of "$VELOMAR_LOWER_DIST" "$VELOMAR_LOWER_VERSION")
lower_zip="$VELOMAR_LOWER_DIST/Velomar-$VELOMAR_LOWER_VERSION-windows-x64.zip"

echo "-- upgrade"
fresh_prefix upgrade
if run_setup "$lower_setup" /ATTACH=all; then
    pass "Velomar $VELOMAR_LOWER_VERSION installed"
else
    fail "Velomar $VELOMAR_LOWER_VERSION installed (exit $?)"
fi
if [ "$(reg_value "$uninstall_key" DisplayVersion)" != "$VELOMAR_LOWER_VERSION" ]; then
    fail "the lower version's uninstall entry says $VELOMAR_LOWER_VERSION"
fi
listener="$VELOMAR_WORK/upgrade-profile.txt"
printf 'AGE\n67\n1\n' >"$listener"
cp "$listener" "$(profile_file)"
export_kept "$VELOMAR_WORK/before-upgrade.reg"
if ! grep -q "$clsid" "$VELOMAR_WORK/before-upgrade.reg"; then
    fail "the lower version attached the effect to an endpoint"
fi

if run_setup "$setup_exe" /ATTACH=none; then
    pass "upgrade to $VELOMAR_VERSION exits 0"
else
    fail "upgrade to $VELOMAR_VERSION exits 0 (exit $?)"
fi

entries=$(velomar_entries)
if [ "$(echo "$entries" | grep -c .)" -eq 1 ] && [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$VELOMAR_VERSION" ]; then
    pass "one uninstall entry, version $VELOMAR_VERSION"
else
    fail "one uninstall entry, version $VELOMAR_VERSION; found: $(echo "$entries" | tr '\n' ' ')" \
        "version $(reg_value "$uninstall_key" DisplayVersion)"
fi
for file in VelomarAPO.dll velomar.exe; do
    if cmp -s "$(install_dir)/$file" "$reference/$file"; then
        pass "$file replaced by $VELOMAR_VERSION's"
    else
        fail "$file replaced by $VELOMAR_VERSION's"
    fi
done
if [ -e "$(install_dir)/VelomarAPO.dll.new" ]; then fail "no VelomarAPO.dll.new left over"; fi
if cmp -s "$listener" "$(profile_file)"; then
    pass "the listener's profile kept byte for byte"
else
    fail "the listener's profile kept byte for byte"
fi
echo "  skip the Windows Audio service stopped for the copy: wine has no such service"
export_kept "$VELOMAR_WORK/after-upgrade.reg"
expect_same_export "attachments kept: the MMDevices tree and the tool's key unchanged" \
    "$VELOMAR_WORK/before-upgrade.reg" "$VELOMAR_WORK/after-upgrade.reg"

echo "-- upgrade while a process holds the DLL"
fresh_prefix upgrade-in-use
run_setup "$lower_setup" /ATTACH=none || fail "Velomar $VELOMAR_LOWER_VERSION installed (exit $?)"
hold_effect || fail "the Windows host holds the installed effect"
# Not run_setup: the prefix stays busy while the host runs.
status=0
run_wine "$setup_exe" /S /ATTACH=none || status=$?
# Exit codes reach Linux as their low byte: 3010 as 194.
if [ "$status" -eq $((3010 % 256)) ]; then
    pass "upgrade with the DLL in use exits 3010 (restart required)"
else
    fail "upgrade with the DLL in use exits 3010 (exit $status)"
fi
if cmp -s "$(install_dir)/VelomarAPO.dll" <(unzip -p "$lower_zip" "Velomar-$VELOMAR_LOWER_VERSION-windows-x64/VelomarAPO.dll") &&
    pending_renames | grep -qF 'VelomarAPO.dll.new'; then
    pass "the DLL in use stays until the next start, its replacement scheduled"
else
    fail "the DLL in use stays until the next start, its replacement scheduled"
fi
release_effect
restart_windows
if cmp -s "$(install_dir)/VelomarAPO.dll" "$reference/VelomarAPO.dll" && [ ! -e "$(install_dir)/VelomarAPO.dll.new" ]; then
    pass "after the restart (wineboot -r) the DLL is $VELOMAR_VERSION's"
else
    fail "after the restart (wineboot -r) the DLL is $VELOMAR_VERSION's"
fi
if [ "$(reg_value "$class_key\\InprocServer32" "(Default)")" = "$install_dir_windows\\VelomarAPO.dll" ]; then
    pass "the COM class names the installed DLL"
else
    fail "the COM class names the installed DLL"
fi
finish
