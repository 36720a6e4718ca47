#!/usr/bin/env bash
# Every GoogleTest suite of the Windows build, each run under wine; their exit codes decide.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

mapfile -t suites < <(find "$VELOMAR_WINDOWS_BUILD/tests" -name '*.exe' -type f 2>/dev/null | sort)
if [ ${#suites[@]} -eq 0 ]; then
    fail "at least one Windows test suite was built"
    finish
fi
for suite in "${suites[@]}"; do
    name=${suite#"$VELOMAR_WINDOWS_BUILD/"}
    log="$VELOMAR_WORK/$(basename "$suite" .exe).log"
    # From the suite's own folder, as ctest would run it, so relative test data resolves the same.
    if (cd "$(dirname "$suite")" && run_wine "$suite" --gtest_brief=1 >"$log" 2>&1); then
        pass "$name: $(grep -E '^\[  PASSED  \]' "$log" | tail -n 1)"
    else
        fail "$name:"
        sed 's/^/       /' "$log" | tail -n 40
    fi
done
finish
