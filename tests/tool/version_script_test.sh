#!/usr/bin/env bash
# cmake/write_velomar_version.cmake over the checkouts a build meets: a clean one, one with edits,
# one with new files only, a folder that is no checkout, a folder inside some other checkout, and
# no git at all; and an unchanged version leaving its files untouched.
#   version_script_test.sh CMAKE SCRIPT
set -uo pipefail
cmake=$1
script=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-version-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "  ok   $*"; }
fail() {
    echo "  FAIL $*"
    failures=$((failures + 1))
}

# git with no configuration of the machine or the user.
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig"
mkdir -p "$HOME"
printf '[user]\n\tname = Velomar Test\n\temail = test@velomar.invalid\n[init]\n\tdefaultBranch = main\n' >"$GIT_CONFIG_GLOBAL"
git_bin=$(command -v git)

# write SOURCE [GIT]: runs the script into $work/out; prints the version and the file version.
write() {
    rm -rf "$work/out"
    mkdir -p "$work/out"
    "$cmake" -DBASE=2.3.4 "-DSOURCE_DIR=$1" "-DGIT=${2-$git_bin}" "-DOUTPUT_SOURCE=$work/out/version.cpp" \
        "-DOUTPUT_RC_HEADER=$work/out/version_rc.h" "-DOUTPUT_TEXT=$work/out/version.txt" \
        "-DOUTPUT_FILE_VERSION=$work/out/file-version.txt" -P "$script" || return 1
    echo "$(cat "$work/out/version.txt") $(cat "$work/out/file-version.txt")"
}

repo="$work/checkout"
mkdir -p "$repo/sub"
echo one >"$repo/a.txt"
echo two >"$repo/sub/b.txt"
git -C "$repo" init -q
git -C "$repo" add a.txt sub/b.txt
git -C "$repo" commit -q -m first
echo three >>"$repo/a.txt"
git -C "$repo" commit -q -am second
hash=$(git -C "$repo" rev-parse --short=9 HEAD)
plain="$work/plain"
mkdir -p "$plain"

while IFS='|' read -r what setup source git expected; do
    eval "$setup"
    if [ "$git" = "none" ]; then found=$(write "$source" ""); else found=$(write "$source"); fi
    if [ "$found" = "$expected" ]; then pass "$what: $found"; else fail "$what: '$found', expected '$expected'"; fi
done <<LIST
a clean checkout|:|$repo|git|2.3.4+2.g$hash 2.3.4.2
new files only|echo x >"$repo/new.txt"|$repo|git|2.3.4+2.g$hash 2.3.4.2
a tracked file changed|echo four >>"$repo/a.txt"|$repo|git|2.3.4+2.g$hash.dirty 2.3.4.2
no checkout|:|$plain|git|2.3.4 2.3.4.0
a folder inside another checkout|:|$repo/sub|git|2.3.4 2.3.4.0
no git|git -C "$repo" checkout -q a.txt|$repo|none|2.3.4 2.3.4.0
LIST

write "$repo" >/dev/null
if grep -qx '#define VELOMAR_VERSION_NUMBERS 2,3,4,2' "$work/out/version_rc.h" &&
    grep -qx "#define VELOMAR_PRODUCT_VERSION_TEXT \"2.3.4+2.g$hash\"" "$work/out/version_rc.h" &&
    grep -qx "const char\* const versionText = \"2.3.4+2.g$hash\";" "$work/out/version.cpp"; then
    pass "the resource's numbers and strings and the program's text"
else
    fail "the resource's numbers and strings and the program's text"
    cat "$work/out/version_rc.h" "$work/out/version.cpp"
fi

# Run again with nothing changed: the files keep their times, so nothing is rebuilt.
touch -d '2001-01-01' "$work/out"/*
"$cmake" -DBASE=2.3.4 "-DSOURCE_DIR=$repo" "-DGIT=$git_bin" "-DOUTPUT_SOURCE=$work/out/version.cpp" \
    "-DOUTPUT_RC_HEADER=$work/out/version_rc.h" "-DOUTPUT_TEXT=$work/out/version.txt" \
    "-DOUTPUT_FILE_VERSION=$work/out/file-version.txt" -P "$script"
if [ -z "$(find "$work/out" -type f -newermt '2001-01-02')" ]; then
    pass "an unchanged version rewrites none of its files"
else
    fail "an unchanged version rewrites none of its files: $(find "$work/out" -type f -newermt '2001-01-02')"
fi
[ "$failures" -eq 0 ]
