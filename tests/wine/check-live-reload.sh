#!/usr/bin/env bash
# A profile rewritten in the watched folder while the Windows host processes in real time takes
# effect without a drop-out, a jump or a burst: the host settles on the profile loaded at lock,
# says it is ready, and then reports when and by how much its output changed after the rewrite,
# and how the sound went meanwhile. Bounded: the host gives up 5 s after it is ready.
# The DLL must be registered (the host creates the effect through CoCreateInstance).
#   check-live-reload.sh                the rewrite is plain text, 48000 Hz in periods of 480
#   check-live-reload.sh utf-16         the rewrite is UTF-16 with its byte-order mark and CR LF
#                                       line ends, as Windows PowerShell's Out-File saves it
#   check-live-reload.sh plain 44100 441   another rate and period
set -uo pipefail
source "$(dirname "$0")/lib.sh"

require_built tools/windows_host/velomar-raw-host.exe
folder=$(profile_folder)
mkdir -p "$folder"

# No hearing loss at lock, then a marked loss: the band gains, and so the output level, must rise.
# The rewrite is made beforehand and written in one go.
marked_loss='AUDIOGRAM\n60 60 60 60 60 0 60 60 60 60 60 0\n0 0 0 0 0 0 0 0 0 0 0 0\n'
rewrite="$VELOMAR_WORK/live-rewrite.txt"
form=${1:-plain}
rate=${2:-48000}
period=${3:-480}
case "$form" in
    utf-16) { printf '\xff\xfe'; printf "${marked_loss//\\n/\\r\\n}" | iconv -f ASCII -t UTF-16LE; } >"$rewrite" ;;
    *) printf "$marked_loss" >"$rewrite" ;;
esac
printf 'AGE\n18\n0\n' >"$folder/configuration.txt"
if start_live_host "$VELOMAR_WORK/live-ready" "$VELOMAR_WORK/live.log" 5 "$rate" "$period"; then
    cat "$rewrite" >"$folder/configuration.txt"
    echo "  profile rewritten as $form text while the host processes at $rate Hz in periods of $period"
fi
wait "$live_host"
status=$?
sed 's/\r$//; s/^/       /' "$VELOMAR_WORK/live.log"
if [ "$status" -eq 0 ]; then
    pass "the rewritten profile ($form, $rate Hz/$period) took effect smoothly while processing"
else
    fail "the rewritten profile ($form, $rate Hz/$period) took effect smoothly while processing (host exit $status)"
fi
finish
