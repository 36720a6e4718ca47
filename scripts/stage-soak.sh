#!/usr/bin/env bash
# Concurrency soak and fault tests: builds only what it runs, in the native, tsan and asan presets,
# then runs the soak (several effects under a busy profile writer) in all three (the plain build
# runs at full speed, so it sees the most interleavings) and the fault tests under the address
# sanitizer, whose leak check runs at exit.
#   VELOMAR_SOAK_SECONDS   length of each soak run (default 30)
#   VELOMAR_NATIVE_BUILD, VELOMAR_TSAN_BUILD, VELOMAR_ASAN_BUILD   build folders (default
#   build/native, build/tsan, build/asan)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

ensure_listed native

export VELOMAR_SOAK_SECONDS=${VELOMAR_SOAK_SECONDS:-30}
native_build=${VELOMAR_NATIVE_BUILD:-$root/build/native}
tsan_build=${VELOMAR_TSAN_BUILD:-$root/build/tsan}
asan_build=${VELOMAR_ASAN_BUILD:-$root/build/asan}
jobs=$(velomar_jobs)

echo "== building the soak in $native_build" >&2
cmake --preset native -B "$native_build" >/dev/null
cmake --build "$native_build" -j "$jobs" --target velomar_soak_tests
echo "== building the soak under the thread sanitizer in $tsan_build" >&2
cmake --preset tsan -B "$tsan_build" >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target velomar_soak_tests
echo "== building the soak and the fault tests under the address sanitizer in $asan_build" >&2
cmake --preset asan -B "$asan_build" >/dev/null
cmake --build "$asan_build" -j "$jobs" --target velomar_soak_tests velomar_fault_tests

# Any report fails the run: a race, a leak, a memory fault, undefined behaviour.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"

run_stage "soak, plain build, ${VELOMAR_SOAK_SECONDS}s" "$native_build/tests/soak/velomar_soak_tests"
run_stage "soak, thread sanitizer, ${VELOMAR_SOAK_SECONDS}s" "$tsan_build/tests/soak/velomar_soak_tests"
run_stage "soak, address sanitizer, ${VELOMAR_SOAK_SECONDS}s" "$asan_build/tests/soak/velomar_soak_tests"
run_stage "fault tests, address sanitizer" "$asan_build/tests/faults/velomar_fault_tests"

end_stages "soak stage"
