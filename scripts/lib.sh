# Shared by the scripts of the two commands and their stages (source it; root is the repository's
# root, and the current folder stays as it was):
#   velomar_jobs                  the build's job count: CMAKE_BUILD_PARALLEL_LEVEL, which a shared
#                                 machine sets, else every core
#   ensure_listed LIST...         installs what scripts/packages-LIST.txt names and is missing
#   listed_packages LIST...       the packages those lists name, one a line
#   run_stage NAME COMMAND...     runs one stage, recording NAME when it fails
#   end_stages WHAT               says which stages failed (exit 1) or that WHAT passed
#   start_wine_prefix FOLDER      a fresh wine prefix in FOLDER, ended by end_wine_prefixes
#   end_wine_prefixes FOLDER...   stops the wine servers of those prefixes (the EXIT trap's work)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

velomar_jobs() {
    echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

listed_packages() {
    local list
    for list in "$@"; do grep -v '^#' "$root/scripts/packages-$list.txt"; done | sort -u
}

ensure_listed() {
    local packages
    mapfile -t packages < <(listed_packages "$@")
    "$root/scripts/ensure-packages.sh" "${packages[@]}"
}

failed_stages=()
run_stage() {
    echo "== $1" >&2
    if ! "${@:2}"; then failed_stages+=("$1"); fi
}

end_stages() {
    if [ ${#failed_stages[@]} -ne 0 ]; then
        echo "$1 failed: ${failed_stages[*]}" >&2
        exit 1
    fi
    echo "$1 passed" >&2
}

# No Mono or Gecko installer dialogs in a new prefix, and no wine chatter on standard error.
start_wine_prefix() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
    echo "== making a wine prefix in $WINEPREFIX (the first start takes a while)" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
}

end_wine_prefixes() {
    local prefix
    for prefix in "$@"; do
        if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; fi
    done
}
