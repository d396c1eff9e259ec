#!/usr/bin/env bash
# The wrap command (scripts/wrap-package.sh), and byte-identical builds:
#
#   bash wrap-command.sh ROOT WORK INSTALL_EXE PAYLOAD_DIR PYTHON
#
# INSTALL_EXE is the installer the main build made around PAYLOAD_DIR, earlier and in another
# build directory (with the tests). Checks that
#   - a wrap of PAYLOAD_DIR in a fresh build directory gives INSTALL_EXE byte for byte;
#   - a second wrap there, of another package (other contents, upper-case names), compiles
#     nothing and carries exactly that package;
#   - the same package wrapped in a second fresh build directory gives the same bytes again,
#     sealed with the same CRC, and one payload byte changed gives another CRC;
#   - a package the check refuses gets the check's message and a non-zero exit, and leaves the
#     existing OUTPUT as it was, with nothing else beside it.
set -uo pipefail

root=$1 work=$2 install_exe=$3 payload=$4 python=$5
wrap=$root/scripts/wrap-package.sh
failures=0
fail() { echo "FAILED: expected $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/out"

# wrap BUILD_DIR PACKAGE OUTPUT: the wrap command, its output kept in $work/wrap.log.
wrap() {
  ZARPO_WRAP_BUILD_DIR=$1 bash "$wrap" "$2" "$3" >"$work/wrap.log" 2>&1
  local status=$?
  sed 's/^/   | /' "$work/wrap.log"
  return $status
}

# 1. The development package, as the main build embedded it.
wrap "$work/build-1" "$payload" "$work/out/dev.exe" || { fail "the wrap of $payload to succeed"; exit 1; }
cmp "$work/out/dev.exe" "$install_exe" \
  || fail "the wrap of $payload in a fresh build directory to equal $install_exe byte for byte"

# 2. Another package, in the same build directory: only its resources and the link are redone.
other=$work/other
cp -r "$payload" "$other"
mv "$other/setup.exe" "$other/SETUP.EXE"
mv "$other/data1.cab" "$other/DATA1.CAB"
head -c 300000 /dev/urandom >>"$other/DATA1.CAB"
wrap "$work/build-1" "$other" "$work/out/other.exe" || { fail "the wrap of $other to succeed"; exit 1; }
grep -q 'Building C' "$work/build-1/build.log" \
  && fail "the second wrap to compile nothing; it did: $(grep 'Building C' "$work/build-1/build.log" | head -3)"
"$python" "$root/tests/package/check_resources.py" "$work/out/other.exe" "$other" --all \
  || fail "the second wrap to carry exactly the package in $other"

# 3. The same package in a second fresh build directory.
wrap "$work/build-2" "$other" "$work/out/other-again.exe" || fail "the wrap of $other in a second build directory to succeed"
cmp "$work/out/other.exe" "$work/out/other-again.exe" \
  || fail "two clean builds of the wrapped package $other to be byte-identical"

# 3a. The seal: both wraps of the same package sealed alike and passing the check; one payload
# byte changed, and the sealed CRC changes with it.
seal=$root/scripts/seal-installer.py
sealed_crc() { "$python" "$seal" --check "$1" | sed -n 's/.*CRC-32 \([0-9a-f]*\)$/\1/p'; }
crc_other=$(sealed_crc "$work/out/other.exe")
[ -n "$crc_other" ] || fail "the wrapped $work/out/other.exe to pass seal-installer.py --check"
[ "$crc_other" = "$(sealed_crc "$work/out/other-again.exe")" ] \
  || fail "two wraps of $other to be sealed with the same CRC"
flipped=$work/flipped
cp -r "$other" "$flipped"
printf '\xff' | dd of="$flipped/setup.ini" bs=1 seek=5 conv=notrunc status=none
wrap "$work/build-1" "$flipped" "$work/out/flipped.exe" || fail "the wrap of $flipped to succeed"
crc_flipped=$(sealed_crc "$work/out/flipped.exe")
[ -n "$crc_flipped" ] && [ "$crc_flipped" != "$crc_other" ] \
  || fail "a package with one byte changed to be sealed with another CRC (both: $crc_other)"
rm -f "$work/out/flipped.exe"

# 4. A refused package: its problems named, OUTPUT untouched, nothing left beside it.
bad=$work/bad
cp -r "$other" "$bad"
rm "$bad/layout.bin"
if wrap "$work/build-1" "$bad" "$work/out/other.exe"; then
  fail "the wrap of a package without layout.bin to fail"
fi
grep -q 'missing file "layout.bin"' "$work/wrap.log" || fail "the check's message 'missing file \"layout.bin\"'"
cmp -s "$work/out/other.exe" "$work/out/other-again.exe" || fail "the existing output to be left as it was"
left=$(cd "$work/out" && ls -A | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "dev.exe other-again.exe other.exe " ] || fail "only the three outputs in $work/out, found: $left"

[ $failures -eq 0 ] || exit 1
echo "PASS"
