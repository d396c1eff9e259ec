#!/usr/bin/env bash
# A run that nothing else turns against the user, on the real executable under Wine with the
# development package, driven like a user:
#   - two copies: a first copy is answered "&Yes" and its setup is held running (the launcher
#     waits for a file, ZARPO_DEV_SETUP_HOLD); a second copy is answered "&Yes" then, and again
#     once the first one's engine runs. Each time the second shows "Can't change directory." and
#     nothing else, ends with status 0, and ZARPO is as it was (same files, same inodes, sizes
#     and times). The first one's engine finds the fifteen files at its start and at its end,
#     and the first copy ends by itself with ZARPO gone and no box (a warning would wait for OK).
#     Meanwhile the first copy's dialog is disabled, ignores a close, and answers messages sent
#     to it (WM_NULL, WM_GETTEXT) within a second: while it waits for the launcher and while it
#     waits for the engine. While the engine runs, another program's attempt to rename ZARPO
#     away (the first step of swapping it for a link) is refused as a sharing violation. While
#     the launcher runs, ZARPO reads back (GetFileSecurity) without the entry for Everyone that
#     C:\windows\TEMP has: it was made with an access list of its own (Wine keeps no lists between
#     users, so it cannot show another user being refused);
#   - an engine and a deleter started from lower-case file names ("_ins5176._mp", "_isdel.exe",
#     ZARPO_DEV_LOWER_NAMES): both are waited for; the engine still finds the fifteen files at
#     its end, and the deleter has ended before the wrapper ends;
#   - another program holds an event under the one-run claim's global name: the run shows
#     "Can't change directory." alone, makes no ZARPO and starts no setup (a claim under the
#     plain name instead would let a run in another session meet this one in ZARPO).
#
# The one-second bound on an answer guards against a wait that dispatches nothing (such a window
# would not answer until setup is over); how fast it answers, and the CPU spent waiting, are
# measured by bench/engine_wait.py.
#
#   bash tests/e2e/test_run_safety.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE ZHOLD_EXE [PAYLOAD_DIR]
source "$(dirname "$0")/lib.sh" "$@"

[ $# -ge 4 ] || e2e_fail "expected the holder zhold.exe as the fourth argument, got $# arguments"
HOLDER_EXE=$(abs_path "$4")
PAYLOAD_DIR=${5:-$E2E_BUILD/package/payload}
DIALOG="Zarpo OGL Install"
CANT_CHDIR="Can't change directory."
ENGINE_CAPTION='Zarpo OGL Trial Version \u2014 development package'
WS_DISABLED=0x08000000
expect_payload_built "$PAYLOAD_DIR"
E2E_PROCESS_NAMES+=(_ins5176._mp _isdel.exe zhold.exe)

make_work_dir

# ---- the development package's report ---------------------------------------------------------

# expect_report REGEX WHAT: the report has a line matching REGEX.
expect_report() {
  tr -d '\r' <"$REPORT" 2>/dev/null | grep -Eq "$1" || e2e_fail "expected $2 (a line matching '$1' in $REPORT); it reads:
$(cat "$REPORT" 2>/dev/null)"
}
# await_report REGEX SECONDS WHAT: waits (bounded) for a report line matching REGEX.
await_report() {
  local deadline=$(( $(date +%s) + $2 ))
  until tr -d '\r' <"$REPORT" 2>/dev/null | grep -Eq "$1"; do
    [ "$(date +%s)" -lt "$deadline" ] || e2e_fail "expected $3 within $2 s (a line matching '$1' in $REPORT); it reads:
$(cat "$REPORT" 2>/dev/null)"
    sleep 0.05
  done
}
# expect_engine_saw_package: the engine found the fifteen files, each at its real length, at its
# start and again at its end.
expect_engine_saw_package() {
  local name size when
  for when in "" "finish "; do
    expect_report "^engine: ${when}files 15\$" "the engine to find the fifteen files (${when:-start})"
    for name in "${PAYLOAD_NAMES[@]}"; do
      size=$(stat -c %s "$PAYLOAD_DIR/$name")
      expect_report "^engine: ${when}found $name $size\$" "the engine to find $name at its real length $size bytes (${when:-start})"
    done
  done
}
new_report() {
  REPORT=$WORK/report-$1.txt
  rm -f "$REPORT"
  ZARPO_DEV_REPORT=$(win_path "$REPORT")
  export ZARPO_DEV_REPORT
}

# ---- the staging directory --------------------------------------------------------------------

# zarpo_state: every entry of ZARPO with its inode, size and modification time, one a line.
zarpo_state() {
  (cd "$(zarpo_dir)" 2>/dev/null && find . -mindepth 1 -printf '%i %s %T@ %p\n' | LC_ALL=C sort) || echo "(no ZARPO)"
}

# ---- the first copy's dialog while its run waits ------------------------------------------------

# check_waiting_dialog WHEN: the dialog is disabled, stays up through a close, and answers.
# A close posted to it is dispatched before a message sent after it is answered, and the close
# may post one more message (IDCANCEL); three answers after the posts mean both were handled.
check_waiting_dialog() {
  local line
  drive_ok window "$DIALOG" 5000 expect-style window $WS_DISABLED $WS_DISABLED \
    ping 1000 close command 2 ping 1000 ping 1000 ping 1000 expect-running expect-style window $WS_DISABLED $WS_DISABLED
  line=$(out_line '^ping ')
  expect_eq "$DIALOG" "$(field "$line" text)" "the dialog's text as WM_GETTEXT answers it $1"
  expect_eq 0 "$(field "$line" enabled)" "whether the dialog takes input $1"
  e2e_note "dialog $1: WM_NULL answered in $(field "$line" null_ms) ms, WM_GETTEXT in $(field "$line" gettext_ms) ms; disabled; a close ignored"
}

# second_copy WHEN: a second copy, answered "&Yes", shows only "Can't change directory.", ends
# with status 0 and leaves ZARPO as it was.
second_copy() {
  local before after
  before=$(zarpo_state)
  [ "$before" != "(no ZARPO)" ] || e2e_fail "expected the first copy's ZARPO to exist $1"
  drive_ok start "$(win_path "$E2E_EXE")" window "$DIALOG" 15000 click 1 \
    msgbox 15000 "$DIALOG" expect-text -1 "$CANT_CHDIR" click 1 wait-gone 5000 no-msgbox 700 \
    wait-exit 15000 0
  after=$(zarpo_state)
  [ "$before" = "$after" ] || e2e_fail "expected the second copy to leave ZARPO as it was $1; before:
$before
after:
$after"
  e2e_note "second copy $1: \"$CANT_CHDIR\" alone, ZARPO untouched"
}

# rename_refused: ZARPO cannot be renamed away while the run holds it (error 32), and is as it was.
rename_refused() {
  local before line
  before=$(zarpo_state)
  drive_ok move 'C:\windows\TEMP\ZARPO' 'C:\windows\TEMP\ZARPO.moved'
  line=$(out_line '^move ')
  expect_eq error "$(field "$line" result)" "the outcome of renaming ZARPO while the run holds it"
  expect_eq 32 "$(field "$line" error)" "the error of renaming ZARPO while the run holds it (a sharing violation)"
  [ "$before" = "$(zarpo_state)" ] || e2e_fail "expected ZARPO unchanged by the refused rename"
  e2e_note "renaming ZARPO while the run holds it: refused with error 32"
}

# private_zarpo: ZARPO's access list names the user and SYSTEM but not Everyone (S-1-1-0), where
# TEMP's, inherited by a directory made without a list of its own, names Everyone too.
private_zarpo() {
  drive_ok acl 'C:\windows\TEMP'
  grep -q '^ace type=allow sid=S-1-1-0 ' <<<"$DRIVE_OUT" \
    || e2e_fail "expected C:\\windows\\TEMP to grant Everyone (S-1-1-0) something, the control the next check needs"
  drive_ok acl 'C:\windows\TEMP\ZARPO'
  grep -q '^acl .* entries=[1-9]' <<<"$DRIVE_OUT" || e2e_fail "expected ZARPO to read back an access list $1"
  grep -q '^ace type=allow sid=S-1-5-18 ' <<<"$DRIVE_OUT" || e2e_fail "expected ZARPO's list to name SYSTEM $1"
  grep -q 'sid=S-1-1-0 ' <<<"$DRIVE_OUT" && e2e_fail "expected no entry for Everyone (S-1-1-0) in ZARPO's list $1"
  e2e_note "ZARPO's access list $1: no entry for Everyone"
}

# ---- the cases ------------------------------------------------------------------------------

# Two copies: the second one while the first one's launcher runs, then while its engine runs.
case_two_copies() {
  local hold=$WORK/hold first_pid
  rm -f "$hold"
  export ZARPO_DEV_SETUP_HOLD
  ZARPO_DEV_SETUP_HOLD=$(win_path "$hold")
  # A backstop only: the test presses Finish itself.
  export ZARPO_DEV_ENGINE_MS=60000 ZARPO_DEV_DELETER_MS=100
  launch_installer
  drive_ok window "$DIALOG" 15000 click 1
  first_pid=$(field "$(out_line '^window ')" pid)
  await_report '^setup: holding' 30 "the first copy's launcher to be held"
  private_zarpo "while the launcher runs"
  check_waiting_dialog "while the launcher runs"
  second_copy "while the first copy's launcher runs"

  : >"$hold"
  await_report '^engine: files ' 30 "the first copy's engine to start"
  check_waiting_dialog "while the engine runs"
  second_copy "while the first copy's engine runs"
  rename_refused


  drive_ok window "$ENGINE_CAPTION" 10000 click 1
  expect_installer_exit 30 0
  expect_engine_saw_package
  expect_deleter_waited_for "$REPORT" "$first_pid"
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected ZARPO gone after the first copy, found: $(zarpo_state | tr '\n' ' ')"
  unset ZARPO_DEV_SETUP_HOLD
}

# An engine and a deleter under lower-case names. The deleter lingers longer than the engine's
# window stays up, so a wrapper that stopped waiting at the engine would end before it.
case_lower_case_names() {
  local wrapper_pid
  export ZARPO_DEV_LOWER_NAMES=1 ZARPO_DEV_ENGINE_MS=1000 ZARPO_DEV_DELETER_MS=1500
  launch_installer
  drive_ok window "$DIALOG" 15000 click 1
  wrapper_pid=$(field "$(out_line '^window ')" pid)
  expect_installer_exit 30 0
  expect_report '^engine: start pid [0-9]+ path .*\\_ins5176\._mp ' 'the engine to run from the file "_ins5176._mp"'
  expect_engine_saw_package
  expect_deleter_waited_for "$REPORT" "$wrapper_pid"
  expect_report '^engine: deleter .*\\_isdel\.exe pid [0-9]+ listed 1' 'the deleter to run from the file "_isdel.exe"'
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected ZARPO gone after the run, found: $(zarpo_state | tr '\n' ' ')"
  unset ZARPO_DEV_LOWER_NAMES
}

# The claim's global name held by an event of another program.
case_claim_name_taken() {
  hold --event 'Global\Zarpo OGL Install staging directory'
  launch_installer
  drive_ok window "$DIALOG" 15000 click 1 msgbox 15000 "$DIALOG" expect-text -1 "$CANT_CHDIR" click 1 \
    wait-gone 5000 no-msgbox 700 wait-exit 15000 0
  expect_installer_exit 10 0
  release
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected no ZARPO while the claim's name is taken, found: $(zarpo_state | tr '\n' ' ')"
  [ ! -s "$REPORT" ] || e2e_fail "expected setup never to start while the claim's name is taken, its report reads: $(cat "$REPORT")"
  e2e_note "an event under the claim's name: \"$CANT_CHDIR\" alone"
}

cases=(two_copies lower_case_names claim_name_taken)
for name in "${cases[@]}"; do
  e2e_note "case: $name"
  end_test_processes
  reset_disk
  rm -rf "$(windows_temp_dir)/ZARPO.moved"                     # left by a rename that went through
  rm -rf "$WINEPREFIX"/drive_c/users/*/[Tt]emp/_ZOTMP*.DIR   # left by earlier deleters
  new_report "$name"
  "case_$name"
done

echo "PASS"
