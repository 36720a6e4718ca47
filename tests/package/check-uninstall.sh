#!/usr/bin/env bash
# Silent uninstallation: the keys the installation touches export after the uninstall exactly as
# before the install; the files are gone; the listener's profile stays, and goes with /PURGE.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

expect_registry_as_before() {
    export_touched_keys "$VELOMAR_WORK/after-uninstall.reg"
    if cmp -s "$VELOMAR_WORK/before-install.reg" "$VELOMAR_WORK/after-uninstall.reg"; then
        pass "$1: the registry exports as before the install"
    else
        fail "$1: the registry exports as before the install (before < >, after)"
        diff "$VELOMAR_WORK/before-install.reg" "$VELOMAR_WORK/after-uninstall.reg" | head -n 30 | sed 's/^/       /'
    fi
}

fresh_prefix uninstall
export_touched_keys "$VELOMAR_WORK/before-install.reg"
run_setup "$setup_exe" /ATTACH=all || fail "setup /S /ATTACH=all exits 0 (exit $?)"
attached=0
for id in $(active_endpoints); do attached_to "$id" && attached=$((attached + 1)); done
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
finish
