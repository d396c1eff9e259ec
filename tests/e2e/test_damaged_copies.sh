#!/usr/bin/env bash
# Copies of the real installer that did not arrive whole, each run under Wine (damage.py makes
# them; each keeps the installer's file name, so its title): one bit flipped in a payload file's
# data, in the version resource's text, in the DOS stub's text, a byte changed in the padding
# after the code, the last byte cut off, 512 bytes appended, the seal zeroed, and a copy signed
# with a throwaway certificate and then given one flipped payload bit. Last, a medium that fails
# under the running program: a whole copy is cut short in the middle of data1.cab while its
# question is up, so that the pages of the image beyond the cut can no longer be read in.
#
# Each case presses "&Yes" and must then see "The install files are damaged. Please get a new
# copy of this program." (one OK button, owned by the dialog), and after it no box but, for the
# unsealed copy, the sweep's warning (it refuses before writing anything, so the sweep finds
# none of the fifteen files); then exit status 0, no ZARPO, C:\windows\TEMP as it was, and no
# trace of setup: the stand-ins write a report line the moment they start, and none is there.
# seal-installer.py --check must call each copy damaged too.
#
#   bash tests/e2e/test_damaged_copies.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE PAYLOAD_DIR PYTHON
source "$(dirname "$0")/lib.sh" "$@"

[ $# -eq 5 ] || e2e_fail "expected 5 arguments: BUILD_DIR EXE ZDRIVE_EXE PAYLOAD_DIR PYTHON, got $#"
PAYLOAD_DIR=$4
PYTHON=$5
HERE=$(cd "$(dirname "$0")" && pwd)
SEAL=$HERE/../../scripts/seal-installer.py
INSTALLER=$E2E_EXE
DIALOG="Zarpo OGL Install"
DIALOG_TEXT="This will install Zarpo OGL Trial Version.  Do you wish to continue?"
DAMAGED="The install files are damaged. Please get a new copy of this program."
expect_payload_built "$PAYLOAD_DIR"

# Should a case get as far as setup, the engine finishes by itself.
export ZARPO_DEV_ENGINE_MS=300
export ZARPO_DEV_DELETER_MS=100

make_work_dir
"$PYTHON" "$SEAL" --check "$INSTALLER" >"$E2E_LOGS/seal-check.log" 2>&1 \
  || e2e_fail "expected the built installer to pass its own check: $(cat "$E2E_LOGS/seal-check.log")"

# The signed copy, to be damaged like the others.
for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || e2e_fail "expected $tool (scripts/ensure-deps.sh installs it)"
done
SIGNED=$WORK/signed/$E2E_EXE_NAME
mkdir -p "$(dirname "$SIGNED")"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zarpo OGL test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  </dev/null >>"$E2E_LOGS/sign.log" 2>&1 || e2e_fail "expected openssl to make a key and certificate"
osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/key.pem" -n "Zarpo OGL Install" \
  -in "$INSTALLER" -out "$SIGNED" </dev/null >>"$E2E_LOGS/sign.log" 2>&1 \
  || e2e_fail "expected osslsigncode to sign $INSTALLER (see $E2E_LOGS/sign.log)"
"$PYTHON" "$SEAL" --check "$SIGNED" >>"$E2E_LOGS/seal-check.log" 2>&1 \
  || e2e_fail "expected the signed installer to pass the check: $(tail -1 "$E2E_LOGS/seal-check.log")"

# Each row: case (damage.py's)|the copy's source. After the damaged message no other box: the
# sweep removes everything, and a name never written counts as removed.
cases=(
  "payload-bit|$INSTALLER"
  "version-text|$INSTALLER"
  "stub-text|$INSTALLER"
  "stub-padding|$INSTALLER"
  "truncated|$INSTALLER"
  "extended|$INSTALLER"
  "unsealed|$INSTALLER"
  "payload-bit|$SIGNED"
)
# expect_damaged_run NAME [CUT]: runs the copy at E2E_EXE and presses "&Yes" (with CUT, the
# copy is first cut to that many bytes while its question is up); then the damaged message
# alone, no setup, exit status 0 and TEMP as it was.
expect_damaged_run() {
  local name=$1 cut=${2:-} before
  end_test_processes
  reset_disk
  before=$(temp_listing)
  REPORT=$E2E_LOGS/report-$name.txt
  rm -f "$REPORT"
  ZARPO_DEV_REPORT=$(win_path "$REPORT")
  export ZARPO_DEV_REPORT
  launch_installer
  drive_ok window "$DIALOG" 15000 expect-text -1 "$DIALOG_TEXT"
  if [ -n "$cut" ]; then
    truncate -s "$cut" "$E2E_EXE" || e2e_fail "expected to cut the running copy $name at $cut bytes"
  fi
  drive_ok window "$DIALOG" 5000 click 1 msgbox 15000 "$DIALOG" expect-text -1 "$DAMAGED"
  expect_ok_box_of_dialog "$DAMAGED"
  [ -e "$REPORT" ] && e2e_fail "expected no setup started while \"$DAMAGED\" is up; the stand-ins report: $(cat "$REPORT")"

  select_box "$DIALOG" "$DAMAGED"
  drive_ok "${SELECTED[@]}" expect-text -1 "$DAMAGED" click 1 wait-gone 5000 no-msgbox 700 wait-exit 10000 0
  expect_installer_exit 10 0
  [ -e "$REPORT" ] && e2e_fail "expected no setup started by the copy $name; the stand-ins report: $(cat "$REPORT")"
  expect_disk_untouched "$before"
}

for row in "${cases[@]}"; do
  IFS='|' read -r damage source <<<"$row"
  name=$damage
  [ "$source" = "$SIGNED" ] && name=signed-$damage
  e2e_note "case: $name"
  E2E_EXE=$WORK/$name/$E2E_EXE_NAME
  mkdir -p "$(dirname "$E2E_EXE")"
  "$PYTHON" "$HERE/damage.py" "$damage" "$source" "$E2E_EXE" "$PAYLOAD_DIR" \
    || e2e_fail "expected damage.py to make the copy $name"
  if "$PYTHON" "$SEAL" --check "$E2E_EXE" >>"$E2E_LOGS/seal-check.log" 2>&1; then
    e2e_fail "expected seal-installer.py --check to call the copy $name damaged"
  fi
  expect_damaged_run "$name"
done

# The medium fails under the running program. Its image is mapped from its file (the payload's
# section is page-aligned in the file), so a page past the cut faults when it is read: reading
# it must end in the damaged message, not in a crash.
e2e_note "case: cut under the running program"
E2E_EXE=$WORK/cut-while-running/$E2E_EXE_NAME
mkdir -p "$(dirname "$E2E_EXE")"
cp "$INSTALLER" "$E2E_EXE"
CUT=$("$PYTHON" -c 'import sys; d = open(sys.argv[1], "rb").read(); c = open(sys.argv[2], "rb").read()
at = d.find(c); assert at > 0 and d.find(c, at + 1) < 0; print(at + len(c) // 2)' "$E2E_EXE" "$PAYLOAD_DIR/data1.cab") \
  || e2e_fail "expected data1.cab's data once in the installer"
expect_damaged_run cut-while-running "$CUT"

echo "PASS"
