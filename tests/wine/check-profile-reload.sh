#!/usr/bin/env bash
# A profile written by velomar.exe while the effect plays is read by the DLL and takes over
# without a moment of silence. The host plays in real time through the effect created by
# CoCreateInstance (registered by velomar.exe install).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};mmdevapi=d"

tool='C:\Program Files\Velomar\velomar.exe'
require_built tools/windows_host/velomar-raw-host.exe
install_built tools/velomar/velomar.exe module/VelomarAPO.dll

run_wine "$tool" install >/dev/null && pass "velomar.exe install" || fail "velomar.exe install"
if run_wine "$tool" profile age 18 >/dev/null; then pass "velomar.exe profile age 18 before the stream"
else fail "velomar.exe profile age 18 before the stream"; fi

log="$VELOMAR_WORK/reload.log"
if start_live_host "$VELOMAR_WORK/reload-ready" "$log" 10; then
    if run_wine "$tool" profile audiogram --left 60,60,60,60,60 --right 60,60,60,60,60 >/dev/null; then
        pass "velomar.exe profile audiogram while the host plays"
    else
        fail "velomar.exe profile audiogram while the host plays"
    fi
fi
wait "$live_host"
status=$?
sed 's/\r$//; s/^/       /' "$log"
if [ "$status" -eq 0 ]; then
    pass "the profile velomar.exe wrote took effect while the host played"
else
    fail "the profile velomar.exe wrote took effect while the host played (host exit $status)"
fi
silent=$(tr -d '\r' <"$log" | sed -n 's/^silent periods after the ready file: \([0-9]*\),.*/\1/p')
if [ "$silent" = "0" ]; then
    pass "the save never silenced the stream"
else
    fail "the save never silenced the stream (${silent:-no count of} silent periods)"
fi
leftovers=$(find "$WINEPREFIX/drive_c/ProgramData" -maxdepth 2 -name '*.tmp' | wc -l)
[ "$leftovers" -eq 0 ] && pass "no temporary file left behind" || fail "no temporary file left behind"

run_wine "$tool" uninstall --no-restart >/dev/null && pass "velomar.exe uninstall" ||
    fail "velomar.exe uninstall"
finish
