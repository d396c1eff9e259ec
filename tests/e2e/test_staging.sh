#!/usr/bin/env bash
# The staging directory C:\windows\TEMP\ZARPO and the cleanup sweep, on the real executable
# under Wine with the development package, driven like a user ("&Yes", then OK on every box):
#   - no TEMP under C:\windows: the run makes TEMP and ZARPO, ends without a box, and leaves
#     TEMP (empty) behind but not ZARPO;
#   - Windows 10 and Windows 2000: ZARPO already there holding a version.dll (which setup would
#     load from its own directory): one "Can't change directory.", setup never starts, ZARPO and
#     the DLL are left exactly as they were;
#   - Windows 98 (no access control): ZARPO already there with a file of the user's: it is
#     reused, the file survives byte for byte, the payload is swept, and the one warning says the
#     directory could not go;
#   - ZARPO already there with stale copies of the fifteen names only (an earlier run's): on
#     Windows NT it is removed and made afresh, on Windows 98 each name is rewritten to its real
#     length (one stale copy is longer than the real file); either way setup sees the real files
#     and the sweep leaves nothing, with no box;
#   - a plain file TEMP in place of the directory: one "Can't change directory." and nothing else;
#   - a link planted by someone who can write to TEMP, aimed at files outside that carry payload
#     names: ZARPO a symbolic link to a directory: one "Can't change directory.", the link left
#     as it was; a payload name in ZARPO hard-linked to a file outside: the name is replaced,
#     the run goes through without a box. Either way the files outside are byte-identical
#     afterwards;
#   - TEMP moved by an administrator: a symbolic link to another directory (as a junction is),
#     or a mount point (a tmpfs; Wine shows it, like a link, as a reparse point): the run
#     installs normally, with no box, and leaves nothing there but what was there before.
#   - a setup that crashes at once (the development launcher with ZARPO_DEV_SETUP_CRASH), five
#     runs in a row: each ends with no box and leaves no ZARPO (the directory, the crashed
#     process's current directory, may stay busy for a moment after its end).
#
# Not tested here: a payload name in ZARPO that is a symbolic link to a file. Wine 8 reports such
# a link as a plain file (attributes 0x20, no reparse point) and its DeleteFile removes the
# file the link points to, not the link (measured), so under Wine no program can tell it or
# remove it safely. On Windows, DeleteFile removes a symbolic link itself.
#
# The mount case mounts a tmpfs, so it must run as root; where mounting is refused it fails.
#
#   bash tests/e2e/test_staging.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE [PAYLOAD_DIR]
#
# PAYLOAD_DIR is the package the executable carries (default BUILD_DIR/package/payload).
source "$(dirname "$0")/lib.sh" "$@"

PAYLOAD_DIR=${4:-$E2E_BUILD/package/payload}
DIALOG="Zarpo OGL Install"
DIALOG_TEXT="This will install Zarpo OGL Trial Version.  Do you wish to continue?"
CANT_CHDIR="Can't change directory."
CANT_REMOVE="Couldn't remove all install files from the Windows 'Temp' directory."
expect_payload_built "$PAYLOAD_DIR"

# Nothing is inspected while setup runs: the engine finishes by itself.
export ZARPO_DEV_ENGINE_MS=300
export ZARPO_DEV_DELETER_MS=100

make_work_dir

# ---- C:\windows\TEMP saved before a case replaces it, and put back after it (and on exit) ----
TEMP_SAVED=
save_temp() {
  local temp
  temp=$(windows_temp_dir)
  [ -d "$temp" ] || e2e_fail "expected C:\\windows\\TEMP to be a directory before the case, found: $(ls -ld "$temp" 2>&1)"
  rm -rf "$WORK/temp-saved"
  cp -a "$temp" "$WORK/temp-saved" || e2e_fail "expected to save $temp to $WORK/temp-saved"
  TEMP_SAVED=$(basename "$temp")
}
restore_temp() {
  [ -n "$TEMP_SAVED" ] || return 0
  rm -rf "$(windows_temp_dir)"
  mv "$WORK/temp-saved" "$(windows_dir)/$TEMP_SAVED"
  TEMP_SAVED=
}
# ---- a tmpfs mounted on C:\windows\TEMP, unmounted after the case (and on exit) --------------
MOUNTED=
unmount_temp() {
  local _
  [ -n "$MOUNTED" ] || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    umount "$MOUNTED" 2>>"$E2E_LOGS/mount.log" && { MOUNTED=; return 0; }
    sleep 0.2
  done
  echo "FAIL: expected to unmount $MOUNTED; detaching it lazily" >&2
  umount -l "$MOUNTED" 2>>"$E2E_LOGS/mount.log"
  MOUNTED=
  return 1
}
staging_cleanup() {
  e2e_cleanup
  unmount_temp
  restore_temp
  reset_disk
}
trap staging_cleanup EXIT

# ---- running the installer -------------------------------------------------------------------

# run_expecting TEXT...: "&Yes", then exactly the boxes TEXT... in that order, each answered
# with OK; then no other box, and the program ends with status 0. Each box: the program's title
# as caption, a single OK button, owned by the dialog.
run_expecting() {
  local args=(window "$DIALOG" 15000 expect-text -1 "$DIALOG_TEXT" click 1) text dialog line i=0
  for text in "$@"; do
    args+=(msgbox 30000 "$DIALOG" expect-text -1 "$text" click 1 wait-gone 5000)
  done
  [ $# -gt 0 ] && args+=(no-msgbox 700)
  args+=(wait-exit 30000 0)
  launch_installer
  if ! drive "${args[@]}"; then
    drive windows || true
    e2e_fail "expected after \"&Yes\" the boxes [$(printf '"%s" ' "$@")] and then the end of the program with status 0 ($(grep -E '^(FAILED|no )' <<<"$DRIVE_OUT" | head -2 | tr '\n' ' '); windows up: see above)"
  fi
  dialog=$(field "$(out_line '^window ')" hwnd)
  while IFS= read -r line; do
    text=${*:$((i + 1)):1}
    i=$((i + 1))
    expect_eq "$DIALOG" "$(field "$line" caption)" "the caption of box $i (\"$text\")"
    expect_eq '1:"OK"' "$(sed -n 's/.* buttons=\(.*\) owner=.*/\1/p' <<<"$line")" "the buttons of box $i (\"$text\") (id:text)"
    expect_eq "$dialog" "$(field "$line" owner)" "the owner of box $i (\"$text\") (the dialog)"
  done < <(grep -E '^msgbox ' <<<"$DRIVE_OUT")
  expect_eq "$#" "$i" "the number of boxes described by the driver"
  expect_installer_exit 10 0
}

# expect_report REGEX WHAT: the development package's report has a line matching REGEX.
expect_report() {
  tr -d '\r' <"$REPORT" 2>/dev/null | grep -Eq "$1" || e2e_fail "expected $2 (a line matching '$1' in $REPORT); it reads:
$(cat "$REPORT" 2>/dev/null)"
}

# expect_full_run: setup ran to its end on the fifteen files the wrapper had staged, each found
# at its real length.
expect_full_run() {
  local name size
  for name in "${PAYLOAD_NAMES[@]}"; do
    size=$(stat -c %s "$PAYLOAD_DIR/$name")
    expect_report "^engine: found $name $size\$" "the engine to find $name staged at its real length $size bytes"
  done
  expect_report '^deleter: end' 'the deleter to have run to its end before the wrapper ended'
}

# expect_no_zarpo: no staging directory left under TEMP.
expect_no_zarpo() {
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected no staging directory after the run, found $(zarpo_dir): $(ls -A "$(zarpo_dir)" | tr '\n' ' ')"
  return 0
}

# ---- the cases: preparation, then what the disk must hold afterwards -------------------------

# No TEMP directory: both levels are made; TEMP stays, empty.
prepare_no_temp() {
  save_temp
  rm -rf "$(windows_temp_dir)"
}
check_no_temp() {
  local temp
  temp=$(windows_temp_dir)
  [ -d "$temp" ] || e2e_fail "expected the run to have made C:\\windows\\TEMP and left it, found: $(ls -ld "$temp" 2>&1)"
  expect_no_zarpo
  [ -z "$(ls -A "$temp")" ] || e2e_fail "expected the TEMP the run made to be empty afterwards, it holds: $(ls -A "$temp" | tr '\n' ' ')"
  expect_full_run
}

# A staging directory holding a DLL that setup would load, planted by someone who could write to
# TEMP: refused, with nothing written or started and the directory left as it was. (Payload
# names in such a directory would be removed first: they are the run's own names.)
prepare_foreign_dll() {
  local zarpo
  mkdir -p "$(windows_temp_dir)/ZARPO"
  zarpo=$(zarpo_dir)
  printf 'MZ planted by another user\r\n' >"$zarpo/version.dll"
  rm -rf "$WORK/foreign.want"
  cp -a "$zarpo" "$WORK/foreign.want"
}
check_foreign_dll() {
  [ -d "$(zarpo_dir)" ] || e2e_fail "expected the foreign ZARPO left in place, found none"
  diff -r "$WORK/foreign.want" "$(zarpo_dir)" >"$E2E_LOGS/foreign.diff" 2>&1 \
    || e2e_fail "expected the foreign ZARPO left exactly as it was: $(head -5 "$E2E_LOGS/foreign.diff")"
  expect_never_staged
}

# A staging directory holding a file of the user's.
KEEP_BYTES=$'kept by the user\r\nnot part of the package\r\n'
prepare_extra_file() {
  mkdir -p "$(windows_temp_dir)/ZARPO"
  printf '%s' "$KEEP_BYTES" >"$(zarpo_dir)/keep.txt"
  printf '%s' "$KEEP_BYTES" >"$WORK/keep.want"
}
check_extra_file() {
  local zarpo left
  zarpo=$(zarpo_dir)
  [ -d "$zarpo" ] || e2e_fail "expected the reused staging directory to remain (it holds keep.txt), found none"
  cmp -s "$WORK/keep.want" "$zarpo/keep.txt" || e2e_fail "expected ZARPO\\keep.txt to keep its bytes '${KEEP_BYTES//$'\r\n'/\\r\\n}', found: $(od -c "$zarpo/keep.txt" 2>&1 | head -3)"
  left=$(ls -A "$zarpo")
  expect_eq keep.txt "$left" "the staging directory's listing after the sweep (only the user's file)"
  expect_full_run
  expect_report '^engine: found keep.txt ' 'the engine to find keep.txt beside the payload (the directory reused as it was)'
}

# Stale copies of the fifteen names, each of a length the real file does not have; setup.lid's
# is longer than the real one, so a rewrite that does not cut the file shows there.
prepare_stale_copies() {
  local zarpo name size
  mkdir -p "$(windows_temp_dir)/ZARPO"
  zarpo=$(zarpo_dir)
  for name in "${PAYLOAD_NAMES[@]}"; do
    size=$(stat -c %s "$PAYLOAD_DIR/$name")
    if [ "$name" = setup.lid ]; then
      head -c $((size + 4000)) /dev/zero | tr '\0' 'S' >"$zarpo/$name"
    else
      printf 'stale %s from an earlier run\r\n' "$name" >"$zarpo/$name"
    fi
    [ "$(stat -c %s "$zarpo/$name")" != "$size" ] || e2e_fail "expected the stale $name to differ in length from the real one ($size bytes)"
  done
}
check_stale_copies() {
  expect_no_zarpo
  expect_full_run
}

# A plain file TEMP where the directory should be.
TEMP_FILE_BYTES=$'this TEMP is a file\r\n'
prepare_temp_is_file() {
  save_temp
  rm -rf "$(windows_temp_dir)"
  printf '%s' "$TEMP_FILE_BYTES" >"$(windows_dir)/$TEMP_SAVED"
  printf '%s' "$TEMP_FILE_BYTES" >"$WORK/temp-file.want"
}
check_temp_is_file() {
  local temp found
  temp=$(windows_temp_dir)
  [ -f "$temp" ] && cmp -s "$WORK/temp-file.want" "$temp" \
    || e2e_fail "expected the file C:\\windows\\TEMP unchanged ('${TEMP_FILE_BYTES//$'\r\n'/\\r\\n}'), found: $(ls -ld "$temp" 2>&1)"
  found=$(find "$WINEPREFIX/drive_c" "$E2E_BUILD" -maxdepth 3 -iname zarpo 2>/dev/null)
  [ -z "$found" ] || e2e_fail "expected no ZARPO directory anywhere after \"$CANT_CHDIR\", found: $found"
  [ ! -s "$REPORT" ] || e2e_fail "expected setup never to start after \"$CANT_CHDIR\", its report reads: $(cat "$REPORT")"
}

# ---- links to files outside ------------------------------------------------------------------
# OUTSIDE: a directory outside the prefix's TEMP holding files under payload names (and one more
# name), which no run may write or remove; its listing and bytes are kept to compare with.
OUTSIDE=$WORK/outside
make_outside() {
  rm -rf "$OUTSIDE" "$WORK/outside.want"
  mkdir -p "$OUTSIDE"
  printf 'outside setup.ini, not the package'\''s\r\n' >"$OUTSIDE/setup.ini"
  printf 'outside data.tag\r\n' >"$OUTSIDE/data.tag"
  printf 'outside setup.exe\r\n' >"$OUTSIDE/setup.exe"
  printf 'a file of its own\r\n' >"$OUTSIDE/other.txt"
  cp -a "$OUTSIDE" "$WORK/outside.want"
}
# expect_outside_untouched: the same names, the same bytes, each file a single link again.
expect_outside_untouched() {
  local f
  diff -r "$WORK/outside.want" "$OUTSIDE" >"$E2E_LOGS/outside.diff" 2>&1 \
    || e2e_fail "expected the files outside TEMP unchanged by the run: $(head -5 "$E2E_LOGS/outside.diff")"
  for f in "$OUTSIDE"/*; do
    [ -f "$f" ] || continue
    expect_eq 1 "$(stat -c %h "$f")" "the link count of $f after the run (its name in ZARPO was replaced)"
  done
}
# expect_link LINK TARGET: LINK is still the symbolic link to TARGET the case planted.
expect_link() {
  [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] \
    || e2e_fail "expected $1 left as the symbolic link to $2, found: $(ls -ld "$1" 2>&1)"
}
# expect_never_staged: setup never started, and no ZARPO was made anywhere else.
expect_never_staged() {
  [ ! -s "$REPORT" ] || e2e_fail "expected setup never to start after \"$CANT_CHDIR\", its report reads: $(cat "$REPORT")"
}

# ZARPO a symbolic link to the outside directory.
prepare_zarpo_symlink() {
  make_outside
  ln -s "$OUTSIDE" "$(windows_temp_dir)/ZARPO"
}
check_zarpo_symlink() {
  expect_link "$(windows_temp_dir)/ZARPO" "$OUTSIDE"
  expect_outside_untouched
  expect_never_staged
}

# TEMP itself a symbolic link to another directory (files of its own there, payload names
# among them): the staging directory is made, used and swept there.
prepare_temp_symlink() {
  make_outside
  save_temp
  rm -rf "$(windows_temp_dir)"
  ln -s "$OUTSIDE" "$(windows_dir)/$TEMP_SAVED"
}
check_temp_symlink() {
  expect_link "$(windows_dir)/$TEMP_SAVED" "$OUTSIDE"
  expect_outside_untouched
  [ -e "$OUTSIDE/ZARPO" ] && e2e_fail "expected no staging directory left in the directory TEMP links to, found: $(ls -A "$OUTSIDE/ZARPO" | tr '\n' ' ')"
  expect_full_run
}

# TEMP a mount point: a tmpfs with room for the package, holding a file of its own.
prepare_temp_mounted() {
  local temp
  temp=$(windows_temp_dir)
  mountpoint -q "$temp" && umount "$temp"   # left by a run that was stopped before its trap
  mount -t tmpfs -o size=16m,mode=0755 tmpfs "$temp" 2>>"$E2E_LOGS/mount.log" \
    || e2e_fail "expected to mount a tmpfs on $temp (this test must run as root): $(tail -1 "$E2E_LOGS/mount.log")"
  MOUNTED=$temp
  printf 'on the mounted TEMP\r\n' >"$temp/other.txt"
  rm -rf "$WORK/mounted.want"
  cp -a "$temp" "$WORK/mounted.want"
}
check_temp_mounted() {
  diff -r "$WORK/mounted.want" "$MOUNTED" >"$E2E_LOGS/mounted.diff" 2>&1 \
    || e2e_fail "expected the mounted TEMP as it was after the run (no ZARPO left): $(head -5 "$E2E_LOGS/mounted.diff")"
  expect_full_run
  unmount_temp || e2e_fail "expected to unmount the tmpfs after the case"
}

# A payload name in ZARPO hard-linked to a file outside.
prepare_hardlinked_file() {
  make_outside
  mkdir -p "$(windows_temp_dir)/ZARPO"
  ln "$OUTSIDE/setup.ini" "$(zarpo_dir)/setup.ini"
  expect_eq 2 "$(stat -c %h "$OUTSIDE/setup.ini")" "the link count of the outside setup.ini once linked into ZARPO"
}
check_hardlinked_file() {
  expect_outside_untouched
  expect_no_zarpo
  expect_full_run
}

# A setup that crashes as soon as it has started.
prepare_crashing_setup() {
  export ZARPO_DEV_SETUP_CRASH=1
}
check_crashing_setup() {
  unset ZARPO_DEV_SETUP_CRASH
  expect_report '^setup: crash$' 'setup to have started and crashed'
  tr -d '\r' <"$REPORT" | grep -q '^engine' && e2e_fail "expected no engine after setup crashed, the report reads: $(cat "$REPORT")"
  expect_no_zarpo
}

# Each row: case name|Windows version Wine reports (empty: its default, 6.1)|boxes expected after
# "&Yes" (separated by ';', none for a silent run). prepare_<name> sets the disk up,
# check_<name> inspects it after the program has ended.
cases=(
  "no_temp||"
  "foreign_dll|win10|$CANT_CHDIR"
  "foreign_dll|win2k|$CANT_CHDIR"
  "extra_file|win98|$CANT_REMOVE"
  "stale_copies||"
  "stale_copies|win98|"
  "temp_is_file||$CANT_CHDIR"
  "zarpo_symlink||$CANT_CHDIR"
  "temp_symlink||"
  "temp_mounted||"
  "hardlinked_file||"
  "crashing_setup||" "crashing_setup||" "crashing_setup||" "crashing_setup||" "crashing_setup||"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name winver boxes <<<"$row"
  IFS=';' read -r -a box_list <<<"$boxes"
  e2e_note "case: $name${winver:+ on $winver}"
  if [ -n "$winver" ]; then set_winver "$winver"; else clear_winver; fi
  end_test_processes
  reset_disk
  rm -rf "$WINEPREFIX"/drive_c/users/*/[Tt]emp/_ZOTMP*.DIR   # left by earlier deleters
  REPORT=$WORK/report-$name${winver:+-$winver}.txt
  rm -f "$REPORT"
  ZARPO_DEV_REPORT=$(win_path "$REPORT")
  export ZARPO_DEV_REPORT
  "prepare_$name"
  run_expecting "${box_list[@]}"
  "check_$name"
  unmount_temp || e2e_fail "expected to unmount the tmpfs after the case"
  restore_temp
done

echo "PASS"
