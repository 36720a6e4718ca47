# Shared by the checks of the release package: fresh wine prefixes, running the setup program and
# the uninstaller silently, and reading back what they leave in the registry and on drive C.
# Expects, besides what tests/wine/lib.sh does, VELOMAR_DIST (this version's package),
# VELOMAR_VERSION, VELOMAR_FILE_VERSION, and for the upgrade VELOMAR_LOWER_DIST and VELOMAR_LOWER_VERSION.

export WINEPREFIX=${WINEPREFIX:-${VELOMAR_WORK:?}/no-prefix-yet}
source "$(dirname "${BASH_SOURCE[0]}")/../wine/lib.sh"
# seed_endpoints: the render endpoints of the Windows checks (plain, vendor, disabled, gone).
source "$(dirname "${BASH_SOURCE[0]}")/../wine/endpoint-fixture.sh"
: "${VELOMAR_DIST:?}" "${VELOMAR_VERSION:?}" "${VELOMAR_FILE_VERSION:?}"
# No Mono or Gecko installer dialogs in a new prefix; and no wine audio device layer, which, once
# loaded, rewrites the MMDevices tree as its own driver sees it (the fixture's endpoints become
# "not present"). Without it wine has no default endpoint, as it has none with it here either.
export WINEDLLOVERRIDES="mscoree,mshtml=;mmdevapi=d"

clsid='{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}'
class_key="HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\$clsid"
apo_key="HKEY_CLASSES_ROOT\\AudioEngine\\AudioProcessingObjects\\$clsid"
mmdevices_key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices'
uninstall_key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velomar'
uninstall_root='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
own_key='HKEY_LOCAL_MACHINE\SOFTWARE\Velomar'
# Every key the setup program, the tool it runs and the uninstaller may write.
touched_keys=("$class_key" "$apo_key" "$mmdevices_key" "$uninstall_key" "$own_key")
stream_effect_value='{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},5'
composite_stream_effect_value='{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},13'

setup_of() { echo "$1/Velomar-$2-setup.exe"; }
setup_exe=$(setup_of "$VELOMAR_DIST" "$VELOMAR_VERSION")

profile_file() { echo "$(profile_folder)/configuration.txt"; }
# What the setup program writes into its folder, besides licences\*.txt.
installed_files=(VelomarAPO.dll velomar.exe README.md windows-install.md uninstall.exe)

# A new prefix of its own for one group of checks, seeded with the render endpoints of the
# endpoint fixture. The earlier groups' prefixes go first (each takes most of a gigabyte).
fresh_prefix() {
    local old
    for old in "$VELOMAR_WORK"/prefix-*; do
        if [ -d "$old" ]; then
            WINEPREFIX="$old" wineserver -k >/dev/null 2>&1
            rm -rf "$old"
        fi
    done
    export WINEPREFIX="$VELOMAR_WORK/prefix-$1"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    seed_endpoints >/dev/null || fail "the endpoint fixture seeds $WINEPREFIX"
}

# The uninstaller copies itself away and returns at once: wait for the whole prefix to go quiet.
run_setup() {
    local exe=$1
    shift
    local status=0
    run_wine "$exe" /S "$@" || status=$?
    wineserver -w
    # A silent setup program shows nothing: when the registration failed, ask the tool why.
    if [ "$status" -eq 2 ] && [ -f "$(install_dir)/velomar.exe" ]; then
        echo "       velomar.exe install says:"
        tool install 2>&1 | sed 's/^/       /'
    fi
    return "$status"
}
run_uninstaller() {
    local status=0
    run_wine "$install_dir_windows\\uninstall.exe" /S "$@" || status=$?
    wineserver -w
    return "$status"
}

# The uninstaller run as it runs itself, from a copy told the folder with _?= (the rest of the
# command line, unquoted), so that its exit code is seen; passes when it asks for a restart
# (3010) because of WHAT.
expect_uninstall_asks_restart() {
    local status=0
    cp "$(install_dir)/uninstall.exe" "$VELOMAR_WORK/uninstall-copy.exe"
    run_wine "$VELOMAR_WORK/uninstall-copy.exe" /S '_?=C:\Program' 'Files\Velomar' || status=$?
    if [ "$status" -eq $((3010 % 256)) ]; then
        pass "uninstall with $1 exits 3010 (restart required)"
    else
        fail "uninstall with $1 exits 3010 (exit $status)"
    fi
}

# After the restart (wineboot -r) that finishes an uninstall, nothing of the installation is left.
expect_installation_gone_after_restart() {
    restart_windows
    if [ ! -e "$(install_dir)" ]; then
        pass "after the restart (wineboot -r) the installation folder is gone"
    else
        fail "after the restart (wineboot -r) the installation folder is gone; left: $(cd "$(install_dir)" && find . -mindepth 1 | tr '\n' ' ')"
    fi
}

# This version's zip unpacked into VELOMAR_WORK/NAME, to compare installed files with; prints the
# folder of its files.
unpacked_package() {
    rm -rf "$VELOMAR_WORK/$1"
    unzip -q "$VELOMAR_DIST/Velomar-$VELOMAR_VERSION-windows-x64.zip" -d "$VELOMAR_WORK/$1"
    echo "$VELOMAR_WORK/$1/Velomar-$VELOMAR_VERSION-windows-x64"
}

tool() { run_wine "$(install_dir)/velomar.exe" "$@"; }

# The value's data as reg query prints it, or nothing; "(Default)" is the key's unnamed value.
reg_value() {
    local which=(/v "$2")
    [ "$2" = "(Default)" ] && which=(/ve)
    run_wine reg query "$1" "${which[@]}" | tr -d '\r' |
        awk -v name="$2" 'index($0, "    " name "    ") == 1 {
            line = substr($0, length(name) + 9); print substr(line, index(line, "    ") + 4)}'
}

# Every touched key as reg export writes it, one after the other, "absent" for a missing one.
export_touched_keys() {
    local out=$1 key part="$VELOMAR_WORK/export-part.reg"
    : >"$out"
    for key in "${touched_keys[@]}"; do
        echo "== $key" >>"$out"
        rm -f "$part"
        if run_wine reg export "$key" "$(windows_path "$part")" /y >/dev/null && [ -f "$part" ]; then
            iconv -f UTF-16LE -t UTF-8 "$part" | tr -d '\r' >>"$out"
        else
            echo "absent" >>"$out"
        fi
    done
}

# The ids of the render endpoints the tool lists as active, one a line.
active_endpoints() { tool devices --tab | tr -d '\r' | awk -F'\t' '$3 == "active" {print $1}'; }

# The endpoint's own key from its MMDevice id ({0.0.0.00000000}.{guid}).
endpoint_key() { echo "$mmdevices_key\\Audio\\Render\\${1##*.}"; }

# Whether the effect's CLSID is the endpoint's stream effect or in its composite list.
attached_to() {
    local fx
    fx="$(endpoint_key "$1")\\FxProperties"
    reg_value "$fx" "$stream_effect_value" | grep -qi "$clsid" ||
        reg_value "$fx" "$composite_stream_effect_value" | grep -qi "$clsid"
}

# The Start-menu shortcut to the settings page, in the menu of every account.
settings_shortcut() { echo "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velomar/Velomar Settings.lnk"; }

# The Windows host creates the effect from the installed DLL and holds it, as the audio engine
# does, until release_effect; fails when it does not get that far within 30 s.
hold_effect() {
    start_live_host "$VELOMAR_WORK/host-ready" "$VELOMAR_WORK/host.log" 120 && return 0
    sed 's/^/       /' "$VELOMAR_WORK/host.log"
    return 1
}
release_effect() {
    kill "$live_host" 2>/dev/null
    wait "$live_host" 2>/dev/null
    wineserver -w
}

# What Windows does at its next start with the files left for it (wine's stand-in for a restart).
restart_windows() {
    wineboot -r >/dev/null 2>&1
    wineserver -w
}

pending_renames() {
    run_wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations
}

# How many active endpoints have the effect attached.
attached_count() {
    local id count=0
    for id in $(active_endpoints); do attached_to "$id" && count=$((count + 1)); done
    echo "$count"
}

# Passes when two registry exports are the same to the byte; else fails with the start of their
# difference (before <, > after).
#   expect_same_export WHAT BEFORE AFTER
expect_same_export() {
    if cmp -s "$2" "$3"; then
        pass "$1"
    else
        fail "$1 (before < >, after)"
        diff "$2" "$3" | head -n 30 | sed 's/^/       /'
    fi
}
