#!/usr/bin/env bash
# Fuzzing: builds the fuzz preset (clang, libFuzzer, address and undefined-behaviour sanitizers)
# and runs each fuzz target for a bounded time from a copy of its seed corpus, so the repository
# is left as it is. Fails on any finding; the input that found it is kept and named.
#   VELOMAR_FUZZ_SECONDS   seconds per target (default 30)
#   VELOMAR_FUZZ_BUILD     build folder (default build/fuzz)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

ensure_listed native fuzz

seconds=${VELOMAR_FUZZ_SECONDS:-30}
build=${VELOMAR_FUZZ_BUILD:-$root/build/fuzz}
targets=(profile_reader apo_process load_profile)
jobs=$(velomar_jobs)

cmake --preset fuzz -B "$build" >/dev/null
built=()
for target in "${targets[@]}"; do
    [ -d "fuzz/corpus/$target" ] && built+=("velomar_${target}_fuzzer")
done
cmake --build "$build" -j "$jobs" --target "${built[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-fuzz.XXXXXX")
findings="$root/build/fuzz-findings"
failed=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/velomar_${target}_fuzzer"
    [ -x "$binary" ] || continue
    corpus="$work/$target"
    cp -r "fuzz/corpus/$target" "$corpus"
    echo "== fuzzing $target for ${seconds}s" >&2
    # The reader's inputs may grow past its 64 KiB line bound, in UTF-16 too; the others' need
    # no more than libFuzzer's default length.
    extra=()
    [ "$target" = profile_reader ] && extra=(-max_len=270000)
    # Leaks are checked at every input; a single input may take at most 10 s.
    if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            "${extra[@]}" -artifact_prefix="$work/$target-" "$corpus" >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log" >&2
        mkdir -p "$findings"
        cp "$work/$target"-* "$findings"/ 2>/dev/null || true
        failed+=("$target")
    else
        grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^Done ' \
            "$work/$target.log" >&2 || true
    fi
done
rm -rf "$work"

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)" >&2
    exit 1
fi
echo "fuzzing found nothing" >&2
