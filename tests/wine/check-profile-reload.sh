#!/usr/bin/env bash
# A profile written by velomar.exe while the effect plays is read by the DLL, and the save is one
# change of the watched folder: exactly one reload. The host plays in real time through the effect
# created by CoCreateInstance (registered by velomar.exe install); each reload empties the
# processors' queues, which shows as one period of silence (periods are shorter than a block).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};mmdevapi=d"

windows_host="$VELOMAR_WINDOWS_BUILD/tools/windows_host/velomar-raw-host.exe"
install_folder="$WINEPREFIX/drive_c/Program Files/Velomar"
tool='C:\Program Files\Velomar\velomar.exe'
mkdir -p "$install_folder"
for built in tools/velomar/velomar.exe module/VelomarAPO.dll tools/windows_host/velomar-raw-host.exe; do
    if [ ! -f "$VELOMAR_WINDOWS_BUILD/$built" ]; then
        fail "$built was built"
        finish
    fi
done
cp "$VELOMAR_WINDOWS_BUILD/tools/velomar/velomar.exe" "$VELOMAR_WINDOWS_BUILD/module/VelomarAPO.dll" \
    "$install_folder/"

run_wine "$tool" install >/dev/null && pass "velomar.exe install" || fail "velomar.exe install"
if run_wine "$tool" profile age 18 >/dev/null; then pass "velomar.exe profile age 18 before the stream"
else fail "velomar.exe profile age 18 before the stream"; fi

ready="$VELOMAR_WORK/reload-ready"
log="$VELOMAR_WORK/reload.log"
rm -f "$ready"
run_wine "$windows_host" live --channels 2 --rate 48000 --period 480 --ready "$(windows_path "$ready")" \
    --seconds 10 --min-change-db 3 >"$log" &
host=$!
waited=0
while [ ! -e "$ready" ] && kill -0 "$host" 2>/dev/null && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
if [ -e "$ready" ]; then
    if run_wine "$tool" profile audiogram --left 60,60,60,60,60 --right 60,60,60,60,60 >/dev/null; then
        pass "velomar.exe profile audiogram while the host plays"
    else
        fail "velomar.exe profile audiogram while the host plays"
    fi
else
    kill "$host" 2>/dev/null
fi
wait "$host"
status=$?
sed 's/\r$//; s/^/       /' "$log"
if [ "$status" -eq 0 ]; then
    pass "the profile velomar.exe wrote took effect while the host played"
else
    fail "the profile velomar.exe wrote took effect while the host played (host exit $status)"
fi
reloads=$(tr -d '\r' <"$log" | sed -n 's/^silent periods after the ready file (one per reload): //p')
if [ "$reloads" = "1" ]; then
    pass "the save reloaded the effect exactly once"
else
    fail "the save reloaded the effect exactly once (${reloads:-no} reloads seen)"
fi
leftovers=$(find "$WINEPREFIX/drive_c/ProgramData" -maxdepth 2 -name '*.tmp' | wc -l)
[ "$leftovers" -eq 0 ] && pass "no temporary file left behind" || fail "no temporary file left behind"

run_wine "$tool" uninstall --no-restart >/dev/null && pass "velomar.exe uninstall" ||
    fail "velomar.exe uninstall"
finish
