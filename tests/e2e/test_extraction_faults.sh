#!/usr/bin/env bash
# Extraction failures on the real executable under Wine, with the development package:
#   - held: setup.bmp (resource 207) is held open, without sharing, by another process (zhold.exe),
#     in a ZARPO that exists before the run. Only Windows 95/98/Me reuse such a directory (Windows
#     NT refuses it, see test_staging.sh), so this case runs as Windows 98;
#   - full: a write runs out of room part way through data1.cab (resource 203). The program runs
#     under a file-size limit (ulimit -f) of about half of data1.cab, larger than every file
#     before it, with SIGXFSZ ignored: the host's write() then stores what fits and fails with
#     EFBIG, which Wine's WriteFile reports as a short count, as it does on a full disk;
#   - small_drive: the plain full disk, a 512 KiB tmpfs mounted on C:\windows\TEMP (TEMP may be
#     a mount point): data1.cab (resource 203) no longer fits.
# Each case presses "&Yes" and must then see "Can't create install files." (checked: the files
# before the failing one are in ZARPO, byte for byte, while it is up). When the sweep can remove
# everything that was written (full, small_drive) that box is the only one, and nothing is left;
# when a file stays (held) the sweep's warning "Couldn't remove all install files from the
# Windows 'Temp' directory." follows, as the only other box. Then exit status 0.
#
# Not tested here: a read-only staged file. Wine run as root opens read-only files for writing
# (the attribute stops only ordinary users), and CI runs as root.
#
#   bash tests/e2e/test_extraction_faults.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE ZHOLD_EXE [PAYLOAD_DIR]
source "$(dirname "$0")/lib.sh" "$@"

[ $# -ge 4 ] || e2e_fail "expected the holder zhold.exe as the fourth argument, got $# arguments"
HOLDER_EXE=$(abs_path "$4")
[ -f "$HOLDER_EXE" ] || e2e_fail "expected the holder program at $HOLDER_EXE"
PAYLOAD_DIR=${5:-$E2E_BUILD/package/payload}
DIALOG="Zarpo OGL Install"
DIALOG_TEXT="This will install Zarpo OGL Trial Version.  Do you wish to continue?"
CANT_CREATE="Can't create install files."
CANT_REMOVE="Couldn't remove all install files from the Windows 'Temp' directory."
expect_payload_built "$PAYLOAD_DIR"

# Should a case get as far as setup, the engine finishes by itself.
export ZARPO_DEV_ENGINE_MS=300
export ZARPO_DEV_DELETER_MS=100
E2E_PROCESS_NAMES+=(zhold.exe)

make_work_dir

# ---- the file-size limit ---------------------------------------------------------------------
# LIMIT_KB, when set, is the file-size limit (KiB) the next launch runs under; the limit is
# lowered in this shell only around the launch (a soft limit, so it can be raised again), and
# SIGXFSZ is ignored so that a write past it fails instead of ending the program. The
# wineserver, started by the fixture, is not limited.
LIMIT_KB=
launch() {
  if [ -z "$LIMIT_KB" ]; then
    launch_installer
    return
  fi
  trap '' XFSZ
  ulimit -S -f "$LIMIT_KB"
  launch_installer
  ulimit -S -f unlimited
  trap - XFSZ
  e2e_note "$E2E_EXE_NAME runs with a file-size limit of $LIMIT_KB KiB"
}

# ---- a tmpfs mounted on C:\windows\TEMP, unmounted after the case (and on exit) --------------
MOUNTED=
unmount_temp() {
  [ -n "$MOUNTED" ] || return 0
  umount "$MOUNTED" 2>>"$E2E_LOGS/mount.log" || umount -l "$MOUNTED" 2>>"$E2E_LOGS/mount.log"
  MOUNTED=
}

faults_cleanup() {
  release
  e2e_cleanup
  unmount_temp
  reset_disk
}
trap faults_cleanup EXIT

# ---- checks ----------------------------------------------------------------------------------

# staged_names: the names in ZARPO, upper-cased (Windows names ignore case), sorted, one a line.
staged_names() {
  local f
  for f in "$(zarpo_dir)"/*; do [ -e "$f" ] && basename "${f^^}"; done | LC_ALL=C sort
}
# expect_names WHEN NAME...: ZARPO holds exactly these names.
expect_names() {
  local when=$1 want got; shift
  want=$(for f in "$@"; do echo "${f^^}"; done | LC_ALL=C sort)
  got=$(staged_names)
  [ "$want" = "$got" ] || e2e_fail "expected ZARPO to hold exactly [$(tr '\n' ' ' <<<"$want")] $when, found [$(tr '\n' ' ' <<<"$got")]"
}
# expect_written COUNT WHEN: the first COUNT payload files are in ZARPO, byte for byte.
expect_written() {
  local i name
  for ((i = 0; i < $1; ++i)); do
    name=${PAYLOAD_NAMES[$i]}
    cmp -s "$PAYLOAD_DIR/$name" "$(find_ci "$(zarpo_dir)" "$name")" \
      || e2e_fail "expected ZARPO\\$name to be byte-identical to $PAYLOAD_DIR/$name $2"
  done
}
listing() { (cd "$(zarpo_dir)" 2>/dev/null && find . -mindepth 1 -printf '%s %p\n' | LC_ALL=C sort) || echo "(no ZARPO)"; }

# ---- the cases -------------------------------------------------------------------------------

# held: setup.bmp, index 10, is open in zhold.exe; the ten before it are written.
HELD_INDEX=10
prepare_held() {
  local probe=$E2E_LOGS/holder-probe.log status
  set_winver win98
  mkdir -p "$(windows_temp_dir)/ZARPO"
  HELD_WIN="C:\\windows\\TEMP\\ZARPO\\${PAYLOAD_NAMES[$HELD_INDEX]}"
  hold "$HELD_WIN"
  # The fixture itself: a second open of the file must be refused as a sharing violation.
  timeout --kill-after=5 30 wine "$HOLDER_EXE" "$HELD_WIN" 0 </dev/null >"$probe" 2>&1
  status=$?
  [ $status = 1 ] && tr -d '\r' <"$probe" | grep -q 'error 32$' \
    || e2e_fail "expected a second open of the held $HELD_WIN to fail with error 32 (sharing violation), got status $status: $(cat "$probe")"
}
while_held() {
  expect_names "while \"$CANT_CREATE\" is up" "${PAYLOAD_NAMES[@]:0:$((HELD_INDEX + 1))}"
  expect_written $HELD_INDEX "while \"$CANT_CREATE\" is up"
}
after_held() {
  local held
  held=$(find_ci "$(zarpo_dir)" "${PAYLOAD_NAMES[$HELD_INDEX]}")
  alive "$HOLDER_PID" || e2e_fail "expected zhold.exe to hold ${PAYLOAD_NAMES[$HELD_INDEX]} to the end of the run; it ended: $(cat "$E2E_LOGS/holder.log")"
  [ -f "$held" ] || e2e_fail "expected the held file $held to remain after the sweep"
  expect_names "after the sweep (only the held file is left)" "${PAYLOAD_NAMES[$HELD_INDEX]}"
  release
  grep -q '^released' "$E2E_LOGS/holder.log" || e2e_fail "expected zhold.exe to release the file when told to; its output: $(cat "$E2E_LOGS/holder.log")"
}

# full: files may grow to half of data1.cab (index 6), rounded down to whole KiB; every file
# before it is smaller, so the six are written whole and data1.cab is cut.
FULL_INDEX=6
prepare_full() {
  local i size
  LIMIT_KB=$(( $(stat -c %s "$PAYLOAD_DIR/${PAYLOAD_NAMES[$FULL_INDEX]}") / 2 / 1024 ))
  for ((i = 0; i < FULL_INDEX; ++i)); do
    size=$(stat -c %s "$PAYLOAD_DIR/${PAYLOAD_NAMES[$i]}")
    [ "$size" -lt $((LIMIT_KB * 1024)) ] || e2e_fail "expected ${PAYLOAD_NAMES[$i]} ($size bytes) to fit under the file-size limit of $LIMIT_KB KiB"
  done
}
# expect_cut: the files before data1.cab are in ZARPO whole, data1.cab is the start of the real
# file, and nothing after it was made. CUT_SIZE becomes data1.cab's size there.
CUT_SIZE=
expect_cut() {
  local part real
  expect_names "while \"$CANT_CREATE\" is up" "${PAYLOAD_NAMES[@]:0:$((FULL_INDEX + 1))}"
  expect_written $FULL_INDEX "while \"$CANT_CREATE\" is up"
  part=$(find_ci "$(zarpo_dir)" "${PAYLOAD_NAMES[$FULL_INDEX]}")
  real=$(stat -c %s "$PAYLOAD_DIR/${PAYLOAD_NAMES[$FULL_INDEX]}")
  CUT_SIZE=$(stat -c %s "$part")
  [ "$CUT_SIZE" -lt "$real" ] || e2e_fail "expected ZARPO\\${PAYLOAD_NAMES[$FULL_INDEX]} cut short by the full disk (under $real bytes), got $CUT_SIZE bytes"
  cmp -s -n "$CUT_SIZE" "$part" "$PAYLOAD_DIR/${PAYLOAD_NAMES[$FULL_INDEX]}" \
    || e2e_fail "expected the partly written ZARPO\\${PAYLOAD_NAMES[$FULL_INDEX]} ($CUT_SIZE bytes) to be the start of the real file"
  e2e_note "out of room: ${PAYLOAD_NAMES[$FULL_INDEX]} has $CUT_SIZE of $real bytes"
}
while_full() {
  expect_cut
  expect_eq $((LIMIT_KB * 1024)) "$CUT_SIZE" "the size of the partly written ZARPO\\${PAYLOAD_NAMES[$FULL_INDEX]} (the file-size limit)"
}
after_full() {
  local left name
  left=$(staged_names)
  for name in "${PAYLOAD_NAMES[@]}"; do
    grep -qxF "${name^^}" <<<"$left" && e2e_fail "expected the sweep to leave no payload file, found ZARPO\\$name; ZARPO holds: $(listing | tr '\n' ' ')"
  done
  # Emptied of every file it held, the staging directory is removed by the sweep as well.
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected the emptied staging directory removed by the sweep, found $(zarpo_dir): $(listing | tr '\n' ' ')"
  return 0
}

# small_drive: the files before data1.cab fit on the drive, data1.cab does not.
SMALL_DRIVE_KB=512
prepare_small_drive() {
  local temp i total=0
  for ((i = 0; i < FULL_INDEX; ++i)); do total=$(( total + $(stat -c %s "$PAYLOAD_DIR/${PAYLOAD_NAMES[$i]}") )); done
  [ $(( total + $(stat -c %s "$PAYLOAD_DIR/${PAYLOAD_NAMES[$FULL_INDEX]}") )) -gt $((SMALL_DRIVE_KB * 1024)) ] && \
    [ $(( total + FULL_INDEX * 4096 )) -lt $((SMALL_DRIVE_KB * 1024)) ] \
    || e2e_fail "expected the six files before data1.cab ($total bytes) to fit in $SMALL_DRIVE_KB KiB, and data1.cab not to"
  temp=$(windows_temp_dir)
  mountpoint -q "$temp" && umount "$temp"   # left by a run that was stopped before its trap
  mount -t tmpfs -o size=${SMALL_DRIVE_KB}k,mode=0755 tmpfs "$temp" 2>>"$E2E_LOGS/mount.log" \
    || e2e_fail "expected to mount a tmpfs on $temp (this test must run as root): $(tail -1 "$E2E_LOGS/mount.log")"
  MOUNTED=$temp
}
while_small_drive() { expect_cut; }
after_small_drive() {
  after_full
  [ -z "$(ls -A "$MOUNTED")" ] || e2e_fail "expected the small drive empty after the run, it holds: $(ls -A "$MOUNTED" | tr '\n' ' ')"
}

# The cases by name, each with the box that follows "Can't create install files." (none: that
# box is the only one): prepare_<name> sets the fault up, while_<name> inspects ZARPO while
# "Can't create install files." is up, after_<name> looks at what is left once the program ended.
cases=("held|$CANT_REMOVE" "full|" "small_drive|")
for row in "${cases[@]}"; do
  IFS='|' read -r name then_box <<<"$row"
  e2e_note "case: $name"
  end_test_processes
  reset_disk
  LIMIT_KB=
  "prepare_$name"
  launch
  drive_ok window "$DIALOG" 15000 expect-text -1 "$DIALOG_TEXT" click 1 \
    msgbox 15000 "$DIALOG" expect-text -1 "$CANT_CREATE"
  expect_ok_box_of_dialog "$CANT_CREATE"
  dialog=$(field "$(out_line '^window ')" hwnd)
  "while_$name"

  select_box "$DIALOG" "$CANT_CREATE"
  if [ -z "$then_box" ]; then
    # OK; then no other box, and the program ends by itself.
    drive_ok "${SELECTED[@]}" expect-text -1 "$CANT_CREATE" click 1 wait-gone 5000 no-msgbox 700 wait-exit 10000 0
    expect_installer_exit 10 0
    e2e_note "ZARPO after the run: $(listing | tr '\n' ' ')"
    "after_$name"
    unmount_temp
    end_test_processes
    reset_disk
    continue
  fi
  # OK; then the next new window must be the sweep's warning, owned by the dialog, and after its
  # OK the program ends by itself: any further box would keep it from ending.
  drive_ok "${SELECTED[@]}" expect-text -1 "$CANT_CREATE" mark click 1 wait-gone 5000 \
    new-window 15000 expect-caption "$DIALOG" expect-text -1 "$CANT_REMOVE" expect-control 1 Button OK
  expect_eq "$dialog" "$(field "$(out_line '^new-window ')" owner)" "the owner of \"$CANT_REMOVE\" (the dialog)"
  expect_eq '#32770' "$(field "$(out_line '^new-window ')" class)" "the class of the window after \"$CANT_CREATE\" (a message box)"
  e2e_note "ZARPO while \"$CANT_REMOVE\" is up: $(listing | tr '\n' ' ')"
  select_box "$DIALOG" "$CANT_REMOVE"
  drive_ok "${SELECTED[@]}" expect-text -1 "$CANT_REMOVE" click 1 wait-gone 5000 wait-exit 10000 0
  expect_installer_exit 10 0
  e2e_note "ZARPO after the run: $(listing | tr '\n' ' ')"
  "after_$name"
  clear_winver
  release
  end_test_processes
  reset_disk
done

echo "PASS"
