#!/usr/bin/env bash
# The release zip: exactly the files it lists, the DLL in it in the form the audio engine loads
# (four exports, system DLLs only, no manifest, the version resource), both binaries stripped with
# their debug files beside the package (each named by its binary, checksum and all), the build's
# version alike in every place that shows it, and the licence texts of what is linked in.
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

debug_zip="$VELOMAR_DIST/$name-debug.zip"
symbols="$VELOMAR_WORK/debug-files"
rm -rf "$symbols"
listed=$(unzip -Z1 "$debug_zip" 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
if [ "$listed" = "VelomarAPO.dll.debug velomar.exe.debug " ]; then
    pass "$name-debug.zip holds the debug files: $listed"
    unzip -q "$debug_zip" -d "$symbols"
else
    fail "$name-debug.zip holds VelomarAPO.dll.debug and velomar.exe.debug (it holds: $listed)"
fi

# The checksum gdb compares: the CRC-32 of the whole debug file, the last four bytes (little
# endian) of .gnu_debuglink after the file's name.
crc32_of() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }
debuglink_of() {
    x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$VELOMAR_WORK/debuglink.bin" "$1" \
        "$VELOMAR_WORK/debuglink-source.tmp" 2>/dev/null || return 1
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
print(d.split(b"\0")[0].decode(), "%08x" % int.from_bytes(d[-4:], "little"))' "$VELOMAR_WORK/debuglink.bin"
}
# The code and data sections with their sizes and addresses.
layout() { x86_64-w64-mingw32-objdump -h "$1" | awk '$2 ~ /^\.(text|data|rdata)$|^RT_CODE$/ {print $2, $3, $4}'; }
for file in VelomarAPO.dll velomar.exe; do
    debug_sections=$(x86_64-w64-mingw32-objdump -h "$shipped/$file" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
    symbol_count=$(x86_64-w64-mingw32-objdump -t "$shipped/$file" 2>/dev/null | grep -c '^\[')
    if [ -z "$debug_sections" ] && [ "$symbol_count" -eq 0 ]; then
        pass "$file shipped stripped: no debug sections, no symbols ($(stat -c %s "$shipped/$file") bytes; its debug file $(stat -c %s "$symbols/$file.debug" 2>/dev/null) bytes)"
    else
        fail "$file shipped stripped (debug sections: ${debug_sections:-none}; symbols: $symbol_count)"
    fi
    link=$(debuglink_of "$shipped/$file")
    if [ -f "$symbols/$file.debug" ] && [ "$link" = "$file.debug $(crc32_of "$symbols/$file.debug")" ]; then
        pass "$file names its debug file by .gnu_debuglink, checksum matching: $link"
    else
        fail "$file names its debug file by .gnu_debuglink, checksum matching (link: '${link:-none}')"
    fi
    # The debug file is of this very build: the same sections at the same addresses.
    if [ -n "$(layout "$shipped/$file")" ] && [ "$(layout "$shipped/$file")" = "$(layout "$symbols/$file.debug" 2>/dev/null)" ]; then
        pass "$file.debug describes the shipped $file: its code and data sections alike"
    else
        fail "$file.debug describes the shipped $file: its code and data sections alike"
    fi
    if x86_64-w64-mingw32-objdump -h "$symbols/$file.debug" 2>/dev/null | awk '{print $2}' | grep -qx '.debug_info'; then
        pass "$file.debug holds the debug information"
    else
        fail "$file.debug holds the debug information"
    fi
done

echo "the DLL the package ships:"
bash "$(dirname "$0")/../wine/check-binary.sh" "$shipped/VelomarAPO.dll" "$symbols/VelomarAPO.dll.debug" ||
    fail "the shipped DLL's form"

# One version in every place: velomar.exe's and the setup program's version resources (the product
# version that tells builds apart, the file version's four numbers), --version.
resource_value() {
    x86_64-w64-mingw32-strings -el "$1" | awk -v name="$2" 'previous == name {print; exit} {previous = $0}'
}
for entry in "$shipped/velomar.exe|ProductVersion|$VELOMAR_VERSION" "$shipped/velomar.exe|FileVersion|$VELOMAR_FILE_VERSION" \
    "$setup_exe|ProductVersion|$VELOMAR_VERSION" "$setup_exe|FileVersion|$VELOMAR_FILE_VERSION"; do
    IFS='|' read -r file key expected <<<"$entry"
    found=$(resource_value "$file" "$key")
    if [ "$found" = "$expected" ]; then
        pass "$(basename "$file")'s version resource: $key $found"
    else
        fail "$(basename "$file")'s version resource: $key '${found:-none}', expected $expected"
    fi
done
# MAJOR.MINOR.PATCH+N.gHASH[.dirty] with the file version MAJOR.MINOR.PATCH.N, or outside a git
# checkout MAJOR.MINOR.PATCH with MAJOR.MINOR.PATCH.0.
if [[ "$VELOMAR_VERSION" =~ ^([0-9]+\.[0-9]+\.[0-9]+)(\+([0-9]+)\.g[0-9a-f]+(\.dirty)?)?$ ]] &&
    [ "$VELOMAR_FILE_VERSION" = "${BASH_REMATCH[1]}.${BASH_REMATCH[3]:-0}" ]; then
    pass "the version $VELOMAR_VERSION and the file version $VELOMAR_FILE_VERSION agree"
else
    fail "the version $VELOMAR_VERSION (MAJOR.MINOR.PATCH+N.gHASH) and the file version $VELOMAR_FILE_VERSION (MAJOR.MINOR.PATCH.N) agree"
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
