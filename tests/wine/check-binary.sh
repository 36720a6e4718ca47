#!/usr/bin/env bash
# The DLL as the audio engine will load it: its exports, its imports, the real-time code section,
# no manifest, and nothing of the Linux stand-in inside.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

# The built DLL, or the one given (the release package checks the DLL it ships, stripped, with
# the debug file it names for the checks that read symbols and debug information).
dll="${1:-$VELOMAR_WINDOWS_BUILD/module/VelomarAPO.dll}"
symbols="${2:-$dll}"
objdump=x86_64-w64-mingw32-objdump
echo "checking $dll"
if [ ! -f "$dll" ]; then
    fail "VelomarAPO.dll was built"
    finish
fi

headers=$($objdump -p "$dll")

exports=$(echo "$headers" | awk '/\[Ordinal\/Name Pointer\] Table/ {table = 1; next}
    table && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} table && NF == 0 {table = 0}' | sort | tr '\n' ' ')
expected_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
if [ "$exports" = "$expected_exports" ]; then
    pass "exports exactly: $exports"
else
    fail "exports: expected '$expected_exports', found '$exports'"
fi

imports=$(echo "$headers" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
unexpected=""
for name in $imports; do
    case "$name" in
        kernel32.dll | ole32.dll | advapi32.dll | msvcrt.dll) ;;
        *) unexpected="$unexpected $name" ;;
    esac
done
if [ -n "$imports" ] && [ -z "$unexpected" ]; then
    pass "imports only system DLLs: $imports"
else
    fail "imports beyond the system DLLs:$unexpected (all: $imports)"
fi

# objdump -h numbers sections from 0, the symbol table's (sec N) from 1.
section_index=$($objdump -h "$dll" | awk '$2 == "RT_CODE" {print $1 + 1}')
if [ -n "$section_index" ]; then
    pass "section RT_CODE present"
    # The function itself, not the this-adjusting thunks (_ZThn...) that jump to it.
    placement=$($objdump -t "$symbols" | awk -v rt="$section_index" '
        $NF ~ /^_ZN.*APOProcess/ {
            match($0, /\(sec +[0-9]+\)/); sec = substr($0, RSTART + 5, RLENGTH - 6) + 0
            print (sec == rt ? "in" : "out"), $NF
        }')
    if [ -n "$placement" ] && ! echo "$placement" | grep -q '^out'; then
        pass "APOProcess lies in RT_CODE: $(echo "$placement" | cut -d' ' -f2 | tr '\n' ' ')"
    else
        fail "APOProcess lies in RT_CODE: ${placement:-no APOProcess symbol}"
    fi
else
    fail "section RT_CODE present"
fi

# RT_MANIFEST is resource type 24; without a resource section there is no manifest at all.
if ! $objdump -h "$dll" | awk '{print $2}' | grep -qx '.rsrc'; then
    pass "no embedded manifest (no resources)"
elif echo "$headers" | grep -q 'Type: *24\b\|ID: 0x00000*18\b'; then
    fail "no embedded manifest"
else
    pass "no embedded manifest"
fi

# The version resource carries the build's version (strings -el reads its UTF-16 text): the
# product's that tells builds apart, and the four numbers of the file's.
version=${VELOMAR_VERSION:-$(cat "$VELOMAR_WINDOWS_BUILD/velomar-version.txt")}
file_version=${VELOMAR_FILE_VERSION:-$(cat "$VELOMAR_WINDOWS_BUILD/velomar-file-version.txt")}
resource_value() {
    x86_64-w64-mingw32-strings -el "$dll" | awk -v name="$1" 'previous == name {print; exit} {previous = $0}'
}
for entry in "ProductVersion|$version" "FileVersion|$file_version"; do
    name=${entry%%|*}
    expected=${entry#*|}
    found=$(resource_value "$name")
    if [ "$found" = "$expected" ]; then
        pass "version resource: $name $found"
    else
        fail "version resource: $name '${found:-none}', the build's is $expected"
    fi
done

# The debug information names the folder of every source and header compiled in.
if ! $objdump -h "$symbols" | awk '{print $2}' | grep -qx '.debug_line'; then
    fail "debug information present, to look for stand-in sources (build RelWithDebInfo)"
elif grep -q 'platform/posix' "$symbols"; then
    fail "no Linux stand-in code in the DLL"
else
    pass "no Linux stand-in code in the DLL"
fi

# The kernels built for AVX2 and for AVX-512 define nothing the linker could choose for code that
# runs without them.
for set in avx2 avx512; do
    wide_kernels=$(find "$VELOMAR_WINDOWS_BUILD/processing" -name "block_kernels_$set.cpp.obj" | head -1)
    if [ -n "$wide_kernels" ] && cmake -DNM=x86_64-w64-mingw32-nm -DOBJDUMP=$objdump \
        "-DOBJECTS=$wide_kernels" -P "$(dirname "$0")/../../cmake/check_no_shared_symbols.cmake" >&2; then
        pass "the $set kernels define no weak or COMDAT code"
    else
        fail "the $set kernels define no weak or COMDAT code (${wide_kernels:-object not found})"
    fi
done

finish
