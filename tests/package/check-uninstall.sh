#!/usr/bin/env bash
# Silent uninstallation: the keys the installation touches export after the uninstall exactly as
# before the install; the files are gone; the listener's profile stays, and goes with /PURGE.
# Then an uninstall while a process holds the DLL: the registry as before at once, the DLL and its
# folder gone at the next start, exit 3010.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

expect_registry_as_before() {
    export_touched_keys "$VELOMAR_WORK/after-uninstall.reg"
    expect_same_export "$1: the registry exports as before the install" \
        "$VELOMAR_WORK/before-install.reg" "$VELOMAR_WORK/after-uninstall.reg"
}

fresh_prefix uninstall
export_touched_keys "$VELOMAR_WORK/before-install.reg"
run_setup "$setup_exe" /ATTACH=all || fail "setup /S /ATTACH=all exits 0 (exit $?)"
attached=$(attached_count)
if [ "$attached" -gt 0 ]; then
    pass "installed and attached to $attached endpoints"
else
    fail "installed and attached to an endpoint"
fi

if run_uninstaller; then pass "uninstall.exe /S exits 0"; else fail "uninstall.exe /S exits 0 (exit $?)"; fi
expect_registry_as_before "uninstall /S"
if [ ! -e "$(install_dir)" ]; then
    pass "the installation folder is gone"
else
    fail "the installation folder is gone; left: $(cd "$(install_dir)" && find . -mindepth 1 | tr '\n' ' ')"
fi
if [ ! -e "$(dirname "$(settings_shortcut)")" ]; then pass "the Start-menu shortcut is gone"; else
    fail "the Start-menu shortcut is gone"; fi
if [ -f "$(profile_file)" ]; then pass "the profile stays without /PURGE"; else fail "the profile stays without /PURGE"; fi

run_setup "$setup_exe" /ATTACH=all || fail "second setup /S exits 0 (exit $?)"
if run_uninstaller /PURGE; then pass "uninstall.exe /S /PURGE exits 0"; else fail "uninstall.exe /S /PURGE exits 0 (exit $?)"; fi
expect_registry_as_before "uninstall /S /PURGE"
if [ ! -e "$(profile_folder)" ]; then
    pass "/PURGE removes the profile and its folder"
else
    fail "/PURGE removes the profile and its folder"
fi
if [ ! -e "$(install_dir)" ]; then pass "the installation folder is gone"; else fail "the installation folder is gone"; fi

echo "-- uninstall while a process holds the DLL"
fresh_prefix uninstall-in-use
export_touched_keys "$VELOMAR_WORK/before-install.reg"
run_setup "$setup_exe" /ATTACH=all || fail "setup /S /ATTACH=all exits 0 (exit $?)"
hold_effect || fail "the Windows host holds the installed effect"
expect_uninstall_asks_restart "the DLL in use"
expect_registry_as_before "uninstall with the DLL in use"
if pending_renames | grep -qF 'VelomarAPO.dll'; then
    pass "the DLL in use is removed at the next start"
else
    fail "the DLL in use is removed at the next start"
fi
release_effect
expect_installation_gone_after_restart
finish
