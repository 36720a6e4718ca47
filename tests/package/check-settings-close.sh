#!/usr/bin/env bash
# Setup and uninstall with Velomar Settings (velomar.exe ui, as the Start menu runs it) open:
#   it closes       the page waiting for news hears "closed for an update" and the program ends;
#                   the upgrade replaces velomar.exe at once and exits 0; the uninstaller removes
#                   it and exits 0
#   it does not     (stopped with SIGSTOP: a hung window, or an earlier version that knows no such
#                   request) the upgrade moves the running copy aside, puts the new velomar.exe in
#                   place and exits 3010 with the old copy's removal scheduled; the uninstaller
#                   schedules velomar.exe's removal and exits 3010; after the restart
#                   (wineboot -r) nothing is left
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${VELOMAR_LOWER_DIST:?}" "${VELOMAR_LOWER_VERSION:?}"

reference=$(unpacked_package close-reference)
lower_setup=$(setup_of "$VELOMAR_LOWER_DIST" "$VELOMAR_LOWER_VERSION")

settings=""
settings_out="$VELOMAR_WORK/settings-out.txt"
settings_err="$VELOMAR_WORK/settings-err.txt"
farewell="$VELOMAR_WORK/settings-farewell.txt"
# Starts the installed velomar.exe ui and, once it prints its address, opens a session as the
# browser would and leaves the page's question "is it closing?" waiting (its answer in $farewell).
open_settings() {
    rm -f "$settings_out" "$settings_err" "$farewell"
    wine "$install_dir_windows\\velomar.exe" ui --no-browser >"$settings_out" 2>"$settings_err" &
    settings=$!
    local waited address token
    for waited in $(seq 300); do
        grep -q 'code=' "$settings_out" 2>/dev/null && break
        kill -0 "$settings" 2>/dev/null || return 1
        sleep 0.1
    done
    address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?code=[0-9a-f]*' "$settings_out") || return 1
    token=$(curl -s --max-time 30 -o /dev/null -D - "$address" | tr -d '\r' |
        sed -n 's/^Set-Cookie: velomar-session=\([0-9a-f]*\);.*/\1/p')
    [ -n "$token" ] || return 1
    curl -s --max-time 120 -H "X-Velomar-Token: $token" "${address%%/?code=*}/api/closing" \
        >"$farewell" &
    settings_poll=$!
    sleep 0.5
}
# The processes of velomar.exe ui, by their command line.
settings_process() { pgrep -f 'Velomar.velomar\.exe ui --no-browser' | tr '\n' ' '; }
# Whether velomar.exe ui ended by itself within 10 s, with exit 0.
settings_ended() {
    local waited status
    for waited in $(seq 100); do
        kill -0 "$settings" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$settings" 2>/dev/null && return 1
    wait "$settings"
    status=$?
    settings=""
    return "$status"
}
end_settings() {
    local process
    process=$(settings_process)
    if [ -n "$process" ]; then
        kill -CONT $process
        kill -KILL $process
    fi
    [ -n "$settings" ] && kill "$settings" 2>/dev/null && wait "$settings" 2>/dev/null
    [ -n "${settings_poll:-}" ] && kill "$settings_poll" 2>/dev/null
    settings=""
    wineserver -w
}
trap end_settings EXIT

expect_farewell() {
    wait "$settings_poll" 2>/dev/null
    if grep -qF '"closed":"update","message":"Velomar Settings was closed for an update.' "$farewell"; then
        pass "$1: the open page is told \"Velomar Settings was closed for an update\""
    else
        fail "$1: the open page is told that it was closed for an update (it heard: $(cat "$farewell"))"
    fi
    if settings_ended && tr -d '\r' <"$settings_err" | grep -qx 'velomar: settings page closed for an update'; then
        pass "$1: velomar.exe ui ended, exit 0, closed for an update"
    else
        fail "$1: velomar.exe ui ended by itself, exit 0"
        sed 's/^/       /' "$settings_err"
    fi
}

expect_new_tool() {
    if cmp -s "$(install_dir)/velomar.exe" "$reference/velomar.exe" &&
        [ "$(tool --version | tr -d '\r')" = "velomar $VELOMAR_VERSION" ]; then
        pass "$1: velomar.exe is $VELOMAR_VERSION's (--version says so)"
    else
        fail "$1: velomar.exe is $VELOMAR_VERSION's"
    fi
}

echo "-- upgrade with Velomar Settings open"
fresh_prefix close-upgrade
run_setup "$lower_setup" /ATTACH=none || fail "Velomar $VELOMAR_LOWER_VERSION installed (exit $?)"
open_settings || fail "Velomar Settings ($VELOMAR_LOWER_VERSION) started with a page open"
if run_setup "$setup_exe" /ATTACH=none; then
    pass "the upgrade with Velomar Settings open exits 0"
else
    fail "the upgrade with Velomar Settings open exits 0 (exit $?)"
fi
expect_farewell "upgrade"
expect_new_tool "upgrade"
left=$(cd "$(install_dir)" && ls -d velomar.exe.old velomar.exe.new 2>/dev/null)
pending=$(pending_renames 2>/dev/null | tr -d '\r' | grep -i velomar)
if [ -z "$left" ] && [ -z "$pending" ]; then
    pass "upgrade: no copy of velomar.exe left, nothing left for the next start"
else
    fail "upgrade: no copy of velomar.exe left ($left), nothing left for the next start ($pending)"
fi
# Closed once, the page can be opened again: the request to close ends with the setup program.
if open_settings; then
    pass "Velomar Settings opens again after the upgrade"
else
    fail "Velomar Settings opens again after the upgrade"
    sed 's/^/       /' "$settings_err"
fi

echo "-- uninstall with Velomar Settings open"
if run_uninstaller; then pass "uninstall with Velomar Settings open exits 0"; else
    fail "uninstall with Velomar Settings open exits 0 (exit $?)"; fi
expect_farewell "uninstall"
if [ ! -e "$(install_dir)" ]; then
    pass "uninstall: the installation folder is gone, velomar.exe with it"
else
    fail "uninstall: the installation folder is gone; left: $(cd "$(install_dir)" && ls | tr '\n' ' ')"
fi

echo "-- upgrade while a Velomar Settings does not close"
fresh_prefix close-upgrade-held
run_setup "$lower_setup" /ATTACH=none || fail "Velomar $VELOMAR_LOWER_VERSION installed (exit $?)"
open_settings || fail "Velomar Settings ($VELOMAR_LOWER_VERSION) started"
process=$(settings_process)
[ -n "$process" ] && kill -STOP $process || fail "velomar.exe ui's process found and stopped"
status=0
# Not run_setup: the prefix stays busy while the stopped program holds it.
run_wine "$setup_exe" /S /ATTACH=none || status=$?
if [ "$status" -eq $((3010 % 256)) ]; then
    pass "the upgrade with a Velomar Settings that does not close exits 3010 (restart required)"
else
    fail "the upgrade with a Velomar Settings that does not close exits 3010 (exit $status)"
fi
expect_new_tool "upgrade, Velomar Settings held"
if [ -e "$(install_dir)/velomar.exe.old" ] && pending_renames | grep -qF 'velomar.exe.old'; then
    pass "the running earlier copy is moved aside as velomar.exe.old, removed at the next start"
else
    fail "the running earlier copy is moved aside as velomar.exe.old, removed at the next start"
fi
if cmp -s "$(install_dir)/VelomarAPO.dll" "$reference/VelomarAPO.dll"; then
    pass "upgrade, Velomar Settings held: VelomarAPO.dll replaced at once (no one holds it)"
else
    fail "upgrade, Velomar Settings held: VelomarAPO.dll replaced at once"
fi
end_settings
restart_windows
if [ ! -e "$(install_dir)/velomar.exe.old" ]; then
    pass "after the restart (wineboot -r) velomar.exe.old is gone"
else
    fail "after the restart (wineboot -r) velomar.exe.old is gone"
fi

echo "-- uninstall while a Velomar Settings does not close"
export_touched_keys "$VELOMAR_WORK/held-before.reg"
open_settings || fail "Velomar Settings started"
process=$(settings_process)
[ -n "$process" ] && kill -STOP $process || fail "velomar.exe ui's process found and stopped"
expect_uninstall_asks_restart "a Velomar Settings that does not close"
if pending_renames | grep -qF 'Velomar\velomar.exe\0'; then
    pass "the held velomar.exe is removed at the next start"
else
    fail "the held velomar.exe is removed at the next start ($(pending_renames | tr -d '\r' | tail -n 1))"
fi
if ! run_wine reg query "$class_key" >/dev/null && ! run_wine reg query "$uninstall_key" >/dev/null; then
    pass "uninstall, Velomar Settings held: the class and the uninstall entry are gone at once"
else
    fail "uninstall, Velomar Settings held: the class and the uninstall entry are gone at once"
fi
end_settings
expect_installation_gone_after_restart
finish
