#!/usr/bin/env bash
# Signing with a throwaway self-signed certificate: osslsigncode verifies the DLL, the tool, the
# setup program and the uninstaller it writes, each against that certificate as the trusted root;
# the password never shows in the script's output; a wrong password fails the package.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)

keys="$VELOMAR_WORK/signing"
rm -rf "$keys"
mkdir -p "$keys"
password=$(openssl rand -hex 16)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velomar throwaway test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signer.pfx" \
    -passout "pass:$password"
rm -f "$keys/key.pem"

signed_dist="$VELOMAR_WORK/dist-signed"
log="$VELOMAR_WORK/package-signed.log"
if VELOMAR_DIST="$signed_dist" VELOMAR_SIGN_PASSWORD="$password" \
        "$root/scripts/package-windows.sh" --sign "$keys/signer.pfx" >"$log" 2>&1; then
    pass "package-windows.sh --sign exits 0"
else
    fail "package-windows.sh --sign exits 0:"
    tail -n 20 "$log" | sed 's/^/       /'
    finish
fi
if grep -qF "$password" "$log"; then fail "the password is not in the output"; else pass "the password is not in the output"; fi
# The version of this build as it was signed (a commit since the first package would name another).
signed_version=$(cat "${VELOMAR_WINDOWS_BUILD:?}/velomar-version.txt")

verify() {
    if osslsigncode verify -CAfile "$keys/cert.pem" -in "$1" >"$VELOMAR_WORK/verify.log" 2>&1; then
        pass "osslsigncode verify: $2"
    else
        fail "osslsigncode verify: $2"
        tail -n 5 "$VELOMAR_WORK/verify.log" | sed 's/^/       /'
    fi
}
unpacked="$VELOMAR_WORK/unpacked-signed"
rm -rf "$unpacked"
unzip -q "$signed_dist/Velomar-$signed_version-windows-x64.zip" -d "$unpacked"
verify "$unpacked/Velomar-$signed_version-windows-x64/VelomarAPO.dll" "VelomarAPO.dll"
verify "$unpacked/Velomar-$signed_version-windows-x64/velomar.exe" "velomar.exe"
signed_setup=$(setup_of "$signed_dist" "$signed_version")
verify "$signed_setup" "$(basename "$signed_setup")"

# The uninstaller exists only once the setup program has written it.
fresh_prefix signing
run_setup "$signed_setup" /ATTACH=none || fail "the signed setup installs (exit $?)"
verify "$(install_dir)/uninstall.exe" "uninstall.exe as the setup program writes it"
verify "$(install_dir)/VelomarAPO.dll" "VelomarAPO.dll as installed"

if VELOMAR_DIST="$VELOMAR_WORK/dist-wrong" VELOMAR_SIGN_PASSWORD="not-$password" \
        "$root/scripts/package-windows.sh" --sign "$keys/signer.pfx" >"$VELOMAR_WORK/wrong.log" 2>&1; then
    fail "a wrong password fails the package"
elif [ -e "$VELOMAR_WORK/dist-wrong" ]; then
    fail "a wrong password leaves no package behind"
else
    pass "a wrong password fails the package, nothing written"
fi
finish
