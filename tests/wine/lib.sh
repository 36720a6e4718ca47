# Shared by the Windows checks: reporting, and running programs under the stage's wine prefix.
# Expects WINEPREFIX, VELOMAR_WINDOWS_BUILD (the windows preset's build folder) and VELOMAR_WORK
# (a scratch folder of the run) in the environment.

: "${WINEPREFIX:?}" "${VELOMAR_WINDOWS_BUILD:?}" "${VELOMAR_WORK:?}"
export WINEDEBUG=-all

check_failures=0

pass() { echo "  ok   $*"; }
fail() {
    echo "  FAIL $*"
    check_failures=$((check_failures + 1))
}

# Ends a check script with the verdict of its checks.
finish() {
    if [ "$check_failures" -ne 0 ]; then
        echo "$check_failures check(s) failed"
        exit 1
    fi
}

# wine prints a notice about missing 32-bit support on every start; only exit codes count.
run_wine() { wine "$@" 2>>"$VELOMAR_WORK/wine-stderr.log"; }

# winepath now and then answers nothing while the wine server is busy; it is asked again then.
windows_path() {
    local path attempt
    for attempt in 1 2 3 4 5; do
        path=$(winepath -w "$1" 2>/dev/null) && [ -n "$path" ] && { echo "$path"; return 0; }
        sleep 0.2
    done
    echo "windows_path: winepath gave no Windows path for $1" >&2
    return 1
}

# The folder the effect watches, as the prefix's drive C holds it.
profile_folder() { echo "$WINEPREFIX/drive_c/ProgramData/Velomar Workspace"; }

# Where the setup program installs, as Windows and as the prefix's drive C name it.
install_dir_windows='C:\Program Files\Velomar'
install_dir() { echo "$WINEPREFIX/drive_c/Program Files/Velomar"; }

# Ends the check when one of the named outputs of the windows build is missing.
require_built() {
    local built
    for built in "$@"; do
        if [ ! -f "$VELOMAR_WINDOWS_BUILD/$built" ]; then
            fail "$built was built"
            finish
        fi
    done
}

# Copies the named outputs of the windows build into install_dir, as the setup program places them.
install_built() {
    require_built "$@"
    local built
    mkdir -p "$(install_dir)"
    for built in "$@"; do cp "$VELOMAR_WINDOWS_BUILD/$built" "$(install_dir)/"; done
}

# Starts the Windows host in the background, playing stereo at 48 kHz in 10 ms periods through
# the registered effect for SECONDS after it is ready, its report in LOG and its pid in live_host.
# Returns once the host says it is ready; fails (and stops the host) when it ends or 30 s pass first.
#   start_live_host READY-FILE LOG SECONDS [RATE PERIOD]   (48000 Hz in periods of 480 frames)
start_live_host() {
    local ready=$1 log=$2 seconds=$3 rate=${4:-48000} period=${5:-480} waited
    rm -f "$ready"
    run_wine "$VELOMAR_WINDOWS_BUILD/tools/windows_host/velomar-raw-host.exe" live --channels 2 \
        --rate "$rate" --period "$period" --ready "$(windows_path "$ready")" --seconds "$seconds" \
        --min-change-db 3 >"$log" &
    live_host=$!
    for waited in $(seq 300); do
        [ -e "$ready" ] && return 0
        kill -0 "$live_host" 2>/dev/null || break
        sleep 0.1
    done
    kill "$live_host" 2>/dev/null
    return 1
}
