#!/usr/bin/env bash
# The release zip: exactly the files it lists, the DLL in it in the form the audio engine loads
# (four exports, system DLLs only, no manifest, the version resource), the tool's version on
# Windows, and the licence texts of what is linked in.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

name="Velomar-$VELOMAR_VERSION-windows-x64"
zip_file="$VELOMAR_DIST/$name.zip"
echo "checking $zip_file"
if [ ! -f "$zip_file" ] || [ ! -f "$setup_exe" ]; then
    fail "the package wrote $name.zip and $(basename "$setup_exe")"
    finish
fi
pass "the package wrote $name.zip and $(basename "$setup_exe")"

expected=$(printf "$name/%s\n" VelomarAPO.dll velomar.exe README.md windows-install.md \
    licences/CLI11.txt licences/GPL-3.txt licences/gcc-runtime.txt licences/mingw-w64-runtime.txt |
    LC_ALL=C sort)
listed=$(unzip -Z1 "$zip_file" | LC_ALL=C sort)
if [ "$listed" = "$expected" ]; then
    pass "the zip holds exactly the listed files"
else
    fail "the zip's files (expected < >, found):"
    diff <(echo "$expected") <(echo "$listed") | sed 's/^/       /'
fi

unpacked="$VELOMAR_WORK/unpacked"
rm -rf "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
shipped="$unpacked/$name"

echo "the DLL the package ships:"
bash "$(dirname "$0")/../wine/check-binary.sh" "$shipped/VelomarAPO.dll" || fail "the shipped DLL's form"

exe_version=$(x86_64-w64-mingw32-strings -el "$shipped/velomar.exe" |
    awk 'previous == "FileVersion" {print; exit} {previous = $0}')
if [ "$exe_version" = "$VELOMAR_VERSION" ]; then
    pass "velomar.exe's version resource: $exe_version"
else
    fail "velomar.exe's version resource: '${exe_version:-none}', expected $VELOMAR_VERSION"
fi
if [ "$(run_wine "$shipped/velomar.exe" --version | tr -d '\r')" = "velomar $VELOMAR_VERSION" ]; then
    pass "velomar.exe --version says velomar $VELOMAR_VERSION"
else
    fail "velomar.exe --version says velomar $VELOMAR_VERSION"
fi

# Each licence by a phrase of its own text.
while IFS='|' read -r file phrase; do
    if grep -q "$phrase" "$shipped/licences/$file"; then
        pass "licences/$file: $phrase"
    else
        fail "licences/$file holds '$phrase'"
    fi
done <<'LIST'
gcc-runtime.txt|GCC RUNTIME LIBRARY EXCEPTION
GPL-3.txt|GNU GENERAL PUBLIC LICENSE
mingw-w64-runtime.txt|winpthreads
CLI11.txt|CLI11
LIST

for doc in README.md windows-install.md; do
    if [ -s "$shipped/$doc" ]; then pass "$doc shipped"; else fail "$doc shipped, not empty"; fi
done

if grep -q '^NOT SIGNED' "${VELOMAR_PACKAGE_LOG:?}"; then
    pass "the unsigned package says that it is not signed"
else
    fail "the unsigned package says that it is not signed"
fi
finish
