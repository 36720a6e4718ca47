#!/usr/bin/env bash
# The module as a host written only from the published COM and APO layout sees it (velomar-sdk-host).
#   check-sdk-host.sh registration   the registration exports called directly, each registry
#                                    value written once; leaves the server unregistered
#   check-sdk-host.sh session        the engine's calls through CoCreateInstance and the module's
#                                    unloading; the DLL must be registered
set -uo pipefail
source "$(dirname "$0")/lib.sh"

sdk_host="$VELOMAR_WINDOWS_BUILD/wine-checks/velomar-sdk-host.exe"
dll="$VELOMAR_WINDOWS_BUILD/module/VelomarAPO.dll"
if [ ! -f "$sdk_host" ]; then
    fail "$sdk_host was built"
    finish
fi

case "${1:-}" in
    registration) args=(registration "$(windows_path "$dll")") ;;
    session) args=(session) ;;
    *)
        echo "usage: check-sdk-host.sh registration|session" >&2
        exit 2
        ;;
esac
# The host prints its own checks; a crash or a failed check shows in its exit status.
run_wine "$sdk_host" "${args[@]}" | tr -d '\r'
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ]; then
    pass "velomar-sdk-host $1"
else
    fail "velomar-sdk-host $1 (exit $status)"
fi
finish
