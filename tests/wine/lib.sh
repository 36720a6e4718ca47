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

windows_path() { winepath -w "$1" 2>/dev/null; }

# The folder the effect watches, as the prefix's drive C holds it.
profile_folder() { echo "$WINEPREFIX/drive_c/ProgramData/Velomar Workspace"; }
