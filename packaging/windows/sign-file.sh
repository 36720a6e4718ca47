#!/usr/bin/env bash
# Signs one Windows binary in place with osslsigncode (Authenticode, SHA-256).
#   VELOMAR_SIGN_CERTIFICATE   the PKCS#12 (.pfx) file with the key and its certificate
#   VELOMAR_SIGN_PASSWORD      its password (may be unset for a certificate without one)
# The password reaches osslsigncode through a pipe, never on a command line, in a file or a log.
set -euo pipefail
file=${1:?usage: sign-file.sh FILE}
: "${VELOMAR_SIGN_CERTIFICATE:?the certificate to sign with}"
signed="$file.signed"
rm -f "$signed"
if ! osslsigncode sign -pkcs12 "$VELOMAR_SIGN_CERTIFICATE" \
        -readpass <(printf '%s' "${VELOMAR_SIGN_PASSWORD:-}") \
        -h sha256 -n "Velomar" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    echo "sign-file: cannot sign $file with $VELOMAR_SIGN_CERTIFICATE (is VELOMAR_SIGN_PASSWORD right?)" >&2
    exit 1
fi
mv "$signed" "$file"
echo "signed $(basename "$file")" >&2
