#!/usr/bin/env bash
# Builds the windows preset and writes the release into dist/:
#   Velomar-<version>-setup.exe          the setup program (NSIS, packaging/windows/velomar.nsi)
#   Velomar-<version>-windows-x64.zip    VelomarAPO.dll, velomar.exe, the README, the install guide
#                                        and the licences of what is linked into them
#   Velomar-<version>-windows-x64-debug.zip
#                                        VelomarAPO.dll.debug and velomar.exe.debug: the debug
#                                        information stripped from the shipped binaries, which name
#                                        them (.gnu_debuglink), for reading crash reports
# <version> tells builds apart: 1.0.0+N.gHASH (cmake/write_velomar_version.cmake).
#
#   scripts/package-windows.sh [--sign CERT.pfx]
#
# --sign signs the DLL, the tool, the setup program and its uninstaller with osslsigncode; the
# certificate's password is read from the environment variable VELOMAR_SIGN_PASSWORD (never from
# the command line, never printed). Without --sign the package is unsigned, and this says so.
# Further settings by environment: VELOMAR_WINDOWS_BUILD (the build folder, default
# build/windows), VELOMAR_DIST (the output folder, default dist), VELOMAR_VERSION_OVERRIDE (build
# the sources as another version, as the upgrade checks do).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

usage() {
    echo "usage: scripts/package-windows.sh [--sign CERT.pfx]" >&2
    exit 2
}
certificate=""
while [ $# -gt 0 ]; do
    case "$1" in
        --sign)
            [ $# -ge 2 ] || usage
            certificate=$2
            shift 2
            ;;
        --help | -h)
            sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *) usage ;;
    esac
done
if [ -n "$certificate" ]; then
    if [ ! -r "$certificate" ]; then
        echo "package-windows: $certificate: cannot read the certificate" >&2
        exit 1
    fi
    certificate=$(realpath "$certificate")
fi

ensure_listed windows release

build=${VELOMAR_WINDOWS_BUILD:-$root/build/windows}
dist=${VELOMAR_DIST:-$root/dist}
echo "== building the windows preset in $build" >&2
cmake --preset windows -B "$build" -DVELOMAR_VERSION_OVERRIDE="${VELOMAR_VERSION_OVERRIDE:-}" >/dev/null
cmake --build "$build" -j "$(velomar_jobs)" --target velomar_apo velomar
version=$(cat "$build/velomar-version.txt")
file_version=$(cat "$build/velomar-file-version.txt")
name="Velomar-$version"

# The licences of everything linked into the two binaries: the C++ runtime and libgcc (GCC's
# runtime library exception, which refers to the GPL), the mingw-w64 runtime with winpthreads,
# and CLI11, compiled into the tool. Taken from the packages that built them.
licences=(
    "gcc-runtime.txt:/usr/share/doc/gcc-mingw-w64-base/copyright"
    "GPL-3.txt:/usr/share/common-licenses/GPL-3"
    "mingw-w64-runtime.txt:/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "CLI11.txt:/usr/share/doc/libcli11-dev/copyright"
)

stage="$build/package/$name-windows-x64"
rm -rf "$build/package"
mkdir -p "$stage/licences"
symbols="$build/package/$name-windows-x64-debug"
mkdir -p "$symbols"
# Shipped without debug information or symbols (the tool is a fifteenth of its built size), each
# naming its debug file by name and checksum, as debuggers look for it.
for built in "$build/module/VelomarAPO.dll" "$build/tools/velomar/velomar.exe"; do
    file=$(basename "$built")
    x86_64-w64-mingw32-objcopy --only-keep-debug "$built" "$symbols/$file.debug"
    (cd "$symbols" && x86_64-w64-mingw32-objcopy --strip-all --add-gnu-debuglink="$file.debug" \
        "$built" "$stage/$file")
done
cp README.md "$stage/README.md"
cp docs/windows-install.md "$stage/windows-install.md"
for entry in "${licences[@]}"; do
    target=${entry%%:*}
    source=${entry#*:}
    if [ ! -r "$source" ]; then
        echo "package-windows: $source: the licence text is missing" >&2
        exit 1
    fi
    cp "$source" "$stage/licences/$target"
done

nsis_defines=(-DVERSION="$version" -DFILE_VERSION="$file_version" -DSTAGE="$stage" -DOUTFILE="$build/package/$name-setup.exe")
if [ -n "$certificate" ]; then
    export VELOMAR_SIGN_CERTIFICATE="$certificate"
    echo "== signing VelomarAPO.dll and velomar.exe with $certificate" >&2
    packaging/windows/sign-file.sh "$stage/VelomarAPO.dll"
    packaging/windows/sign-file.sh "$stage/velomar.exe"
    nsis_defines+=(-DSIGN_SCRIPT="$root/packaging/windows/sign-file.sh")
fi

echo "== making $name-setup.exe" >&2
makensis -V2 -NOCD "${nsis_defines[@]}" packaging/windows/velomar.nsi >&2

echo "== making $name-windows-x64.zip" >&2
(cd "$build/package" && zip -q -X -r -D "$name-windows-x64.zip" "$name-windows-x64")
(cd "$symbols" && zip -q -X -D "../$name-windows-x64-debug.zip" ./*.debug)

mkdir -p "$dist"
mv "$build/package/$name-setup.exe" "$build/package/$name-windows-x64.zip" \
    "$build/package/$name-windows-x64-debug.zip" "$dist/"
if [ -n "$certificate" ]; then
    echo "signed with $certificate" >&2
else
    echo "NOT SIGNED: built without a certificate (scripts/package-windows.sh --sign CERT.pfx signs)" >&2
fi
echo "wrote $dist/$name-setup.exe, $dist/$name-windows-x64.zip and $dist/$name-windows-x64-debug.zip" >&2
