#!/usr/bin/env bash
# Self-registration of the DLL under wine, read back with reg query.
#   registration.sh register     regsvr32 /s, then every key and value as the registration writes them
#   registration.sh unregister   regsvr32 /s /u, then none of the keys is left
set -uo pipefail
source "$(dirname "$0")/lib.sh"

clsid='{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}'
apo_key="HKEY_CLASSES_ROOT\\AudioEngine\\AudioProcessingObjects\\$clsid"
class_key="HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\$clsid"
server_key="$class_key\\InprocServer32"
dll="$VELOMAR_WINDOWS_BUILD/module/VelomarAPO.dll"
dll_windows=$(windows_path "$dll")

# The values directly under a key, one "name|type|data" line each, sorted by name.
values_of() {
    run_wine reg query "$1" | tr -d '\r' | awk '
        /^    [^ ]/ {
            line = substr($0, 5)
            name = substr(line, 1, index(line, "    ") - 1); line = substr(line, length(name) + 5)
            type = substr(line, 1, index(line, "    ") - 1); data = substr(line, length(type) + 5)
            print name "|" type "|" data
        }' | LC_ALL=C sort
}

key_exists() { run_wine reg query "$1" >/dev/null; }

# Compares a key's values with the expected lines, all of them and nothing more.
expect_values() {
    local key=$1
    shift
    local expected actual
    expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    if ! key_exists "$key"; then
        fail "$key exists"
        return
    fi
    actual=$(values_of "$key")
    if [ "$actual" = "$expected" ]; then
        pass "$key: $# values as expected"
    else
        fail "$key: values differ (expected < >, found)"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/       /'
    fi
}

case "${1:-}" in
    register)
        echo "registering $dll_windows"
        if run_wine regsvr32 /s "$dll_windows"; then
            pass "regsvr32 /s VelomarAPO.dll"
        else
            fail "regsvr32 /s VelomarAPO.dll (exit $?)"
        fi
        expect_values "$apo_key" \
            "FriendlyName|REG_SZ|Velomar APO" \
            "Copyright|REG_SZ|" \
            "MajorVersion|REG_DWORD|0x1" \
            "MinorVersion|REG_DWORD|0x0" \
            "Flags|REG_DWORD|0xf" \
            "MinInputConnections|REG_DWORD|0x1" \
            "MaxInputConnections|REG_DWORD|0x1" \
            "MinOutputConnections|REG_DWORD|0x1" \
            "MaxOutputConnections|REG_DWORD|0x1" \
            "MaxInstances|REG_DWORD|0xffffffff" \
            "NumAPOInterfaces|REG_DWORD|0x1" \
            "APOInterface0|REG_SZ|{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"
        expect_values "$class_key" "(Default)|REG_SZ|Velomar APO"
        expect_values "$server_key" "(Default)|REG_SZ|$dll_windows" "ThreadingModel|REG_SZ|Both"
        ;;
    unregister)
        if run_wine regsvr32 /s /u "$dll_windows"; then
            pass "regsvr32 /s /u VelomarAPO.dll"
        else
            fail "regsvr32 /s /u VelomarAPO.dll (exit $?)"
        fi
        for key in "$apo_key" "$server_key" "$class_key"; do
            if key_exists "$key"; then fail "$key removed"; else pass "$key removed"; fi
        done
        ;;
    *)
        echo "usage: registration.sh register|unregister" >&2
        exit 2
        ;;
esac
finish
