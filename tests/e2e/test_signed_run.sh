#!/usr/bin/env bash
# A signed installer still works: the executable is signed (Authenticode) with a throwaway
# certificate, the signature verifies, and the signed copy then goes through the whole typical
# run (test_typical_run.sh): the fifteen files it stages are byte-identical to the built
# payload, although the signature's certificate table now follows the resources in the file.
#
#   bash tests/e2e/test_signed_run.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE PAYLOAD_DIR
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR EXE DRIVER PAYLOAD_DIR" >&2; exit 2; }
build=$1 exe=$2 driver=$3 payload=$4
work=$build/e2e-signed
fail() { echo "FAIL: expected $*"; exit 1; }

for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || fail "$tool (scripts/ensure-deps.sh installs it)"
done
rm -rf "$work"
mkdir -p "$work"
log=$work/sign.log

# The signed copy keeps the program's file name: it is the title its dialog and boxes show.
signed=$work/$(basename "$exe")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zarpo OGL test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" \
  </dev/null >>"$log" 2>&1 || fail "openssl to make a key and certificate (see $log)"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Zarpo OGL Install" \
  -in "$exe" -out "$signed" </dev/null >>"$log" 2>&1 || fail "osslsigncode to sign $exe (see $log)"
osslsigncode verify -in "$signed" -CAfile "$work/cert.pem" </dev/null >"$work/verify.log" 2>&1 \
  || fail "the signature of $signed to verify: $(grep -iE 'fail|error|mismatch' "$work/verify.log" | head -3)"
grep -q 'Signature verification: ok' "$work/verify.log" \
  || fail "'Signature verification: ok' from osslsigncode verify (see $work/verify.log)"
[ "$(stat -c %s "$signed")" -gt "$(stat -c %s "$exe")" ] \
  || fail "the signed file to be larger than the unsigned one (a certificate table appended)"
echo "-- signed and verified: $signed ($(stat -c %s "$exe") -> $(stat -c %s "$signed") bytes)"

# The typical run on the signed copy, its logs under e2e-logs/test_signed_run.
E2E_TEST_NAME=test_signed_run exec bash "$(dirname "$0")/test_typical_run.sh" "$build" "$signed" "$driver" "$payload"
