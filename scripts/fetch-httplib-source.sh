#!/usr/bin/env bash
# Unpacks the header-only form of cpp-httplib for the mingw-w64 build of velomar.exe. Debian's
# libcpp-httplib-dev is the split build (a header of declarations and a shared library), so the
# Windows build takes the single header from Debian's source package of the same version.
#
# apt runs with a configuration of its own: its own sources list (source packages of the same
# archive, signed by the same keyring as the machine's own list), its own state and cache folders
# under OUT. The machine's apt configuration is neither read for sources nor changed. apt checks the
# archive's signature and the files' hashes; dpkg-source checks the hashes again on unpacking.
#
# Usage: fetch-httplib-source.sh OUT   (prints the folder that holds httplib.h)
# A second run with OUT already filled does nothing and needs no network.
set -euo pipefail
out=${1:?usage: fetch-httplib-source.sh OUT}
version=0.11.4+ds-1+deb12u1
upstream=0.11.4
tree="$out/cpp-httplib-$upstream"
if [ -f "$tree/httplib.h" ] && [ -f "$out/.unpacked-$version" ]; then
    echo "$tree"
    exit 0
fi

mkdir -p "$out/apt/state/lists/partial" "$out/apt/cache/archives/partial" "$out/apt/etc" "$out/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "fetch-httplib-source: $keyring is missing (package debian-archive-keyring)" >&2; exit 1; }
cat >"$out/apt/etc/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: $keyring
SOURCES
: >"$out/apt/etc/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$out/apt/etc/sources.list"
    -o "Dir::Etc::SourceParts=$out/apt/etc"
    -o "Dir::State=$out/apt/state"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$out/apt/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=$(id -un)"
)
echo "fetch-httplib-source: reading the source package index of Debian bookworm" >&2
apt-get -q "${apt_options[@]}" update >&2
(cd "$out/download" && apt-get -q "${apt_options[@]}" source --download-only "cpp-httplib=$version" >&2)
rm -rf "$tree"
# The chain of trust is the archive's: its signed Release lists the Sources index, which lists the
# .dsc and its files with their hashes, all checked by apt. (The uploader's own signature on the
# .dsc needs the debian-keyring package, which the archive's chain makes unnecessary.)
dpkg-source --require-strong-checksums -x "$out/download/cpp-httplib_$version.dsc" "$tree" >&2
[ -f "$tree/httplib.h" ] || { echo "fetch-httplib-source: no httplib.h in the source package" >&2; exit 1; }
touch "$out/.unpacked-$version"
echo "$tree"
