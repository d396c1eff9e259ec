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
#     sealed with the same sums, and one payload byte changed gives other sums;
#   - a package the check refuses gets the check's message and a non-zero exit, and leaves the
#     existing OUTPUT as it was, with nothing else beside it;
#   - packages at odd paths are carried exactly: "pkg[1]" beside a "pkg1" that a pattern would
#     match, and a path with a backslash, a colon, quotes, a semicolon and a line break;
#   - an OUTPUT that is a directory, and one in a read-only directory, are refused before
#     anything is built.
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
# byte changed, and the sealed sums change with it.
seal=$root/scripts/seal-installer.py
sealed_sums() { "$python" "$seal" --check "$1" | sed -n 's/.*sums \([0-9a-f]* [0-9a-f]*\)$/\1/p'; }
sums_other=$(sealed_sums "$work/out/other.exe")
[ -n "$sums_other" ] || fail "the wrapped $work/out/other.exe to pass seal-installer.py --check"
[ "$sums_other" = "$(sealed_sums "$work/out/other-again.exe")" ] \
  || fail "two wraps of $other to be sealed with the same sums"
flipped=$work/flipped
cp -r "$other" "$flipped"
printf '\xff' | dd of="$flipped/setup.ini" bs=1 seek=5 conv=notrunc status=none
wrap "$work/build-1" "$flipped" "$work/out/flipped.exe" || fail "the wrap of $flipped to succeed"
sums_flipped=$(sealed_sums "$work/out/flipped.exe")
[ -n "$sums_flipped" ] && [ "$sums_flipped" != "$sums_other" ] \
  || fail "a package with one byte changed to be sealed with other sums (both: $sums_other)"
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

# 5. Odd package paths, each beside a sibling holding another package.
odd=$work/odd
mkdir -p "$odd"
cp -r "$other" "$odd/pkg1"
cp -r "$payload" "$odd/pkg[1]"
for name in "pkg[1]" 'C:\pkg\v1:2 "new";'$'\n''setup'; do
  [ -d "$odd/$name" ] || cp -r "$payload" "$odd/$name"
  printf 'odd path %q\r\n' "$name" >"$odd/$name/setup.ini"
  if wrap "$work/build-1" "$odd/$name" "$work/out/odd.exe"; then
    "$python" "$root/tests/package/check_resources.py" "$work/out/odd.exe" "$odd/$name" --all \
      || fail "the wrap of $(printf %q "$odd/$name") to carry exactly that package"
  else
    fail "the wrap of $(printf %q "$odd/$name") to succeed"
  fi
  rm -f "$work/out/odd.exe"
done

# 6. OUTPUT unusable: refused before the build, which is not even started.
built_before=$(stat -c %Y.%y "$work/build-1/build.log")
mkdir "$work/out/dir.exe"
if wrap "$work/build-1" "$other" "$work/out/dir.exe"; then
  fail "a wrap to the directory $work/out/dir.exe to fail"
fi
grep -q 'dir.exe is a directory' "$work/wrap.log" || fail "the message to say that dir.exe is a directory"
[ -z "$(ls -A "$work/out/dir.exe")" ] || fail "nothing written into the directory $work/out/dir.exe"
rmdir "$work/out/dir.exe"
# A read-only directory: root writes through permissions, so for root a read-only file system.
readonly_dir=$work/readonly
mkdir -p "$readonly_dir"
mounted=
if [ "$(id -u)" = 0 ]; then
  mount -t tmpfs -o ro,size=64k tmpfs "$readonly_dir" && mounted=1
else
  chmod 0555 "$readonly_dir"
fi
if [ "$(id -u)" != 0 ] || [ -n "$mounted" ]; then
  if wrap "$work/build-1" "$other" "$readonly_dir/x.exe"; then
    fail "a wrap into the read-only $readonly_dir to fail"
  fi
  grep -q "cannot write in the directory of $readonly_dir/x.exe" "$work/wrap.log" \
    || fail "the message to say that $readonly_dir cannot be written"
  [ -z "$(ls -A "$readonly_dir")" ] || fail "nothing in $readonly_dir"
else
  fail "a read-only tmpfs at $readonly_dir (mount as root)"
fi
[ -n "$mounted" ] && umount "$readonly_dir"
chmod 0755 "$readonly_dir"
[ "$(stat -c %Y.%y "$work/build-1/build.log")" = "$built_before" ] \
  || fail "no build started for an OUTPUT that cannot be written"

[ $failures -eq 0 ] || exit 1
echo "PASS"
