#!/usr/bin/env bash
# The typical run with the development package, on the real executable under Wine, in both
# install modes:
#   - automatic wait (win98, win10): after "&Yes" no box at any time; the wrapper stays while the
#     engine and then the deleter run, and only then removes the staging directory and ends;
#   - manual exit (nt40): the NT4 box comes once the launcher has ended, with the staged files
#     still there; they go only after its OK.
#
#   bash tests/e2e/test_typical_run.sh BUILD_DIR "Zarpo OGL Install.exe" ZDRIVE_EXE [PAYLOAD_DIR]
#
# PAYLOAD_DIR is the package the executable carries (default BUILD_DIR/package/payload).
source "$(dirname "$0")/lib.sh" "$@"

PAYLOAD_DIR=${4:-$E2E_BUILD/package/payload}
DIALOG="Zarpo OGL Install"
ENGINE='Zarpo OGL Trial Version \u2014 development package'
NT4_PROMPT="Windows NT4 user: Press OK after Setup finishes and exits (for cleanup)."

# The payload as built: the fifteen files the staging directory must hold, byte for byte.
mapfile -t PAYLOAD < <(cd "$PAYLOAD_DIR" 2>/dev/null && ls -A)
[ "${#PAYLOAD[@]}" = 15 ] || e2e_fail "expected the fifteen payload files in $PAYLOAD_DIR, found ${#PAYLOAD[@]}: ${PAYLOAD[*]}"

# The engine stays until Finish is pressed; the deleter lingers long enough to be seen.
unset ZARPO_DEV_ENGINE_MS
export ZARPO_DEV_DELETER_MS=1500

# expect_staged WHEN: C:\windows\TEMP\ZARPO holds exactly the payload's fifteen files (names
# compared without regard to case), each byte-identical to the built one.
expect_staged() {
  local zarpo want got name
  zarpo=$(zarpo_dir)
  [ -d "$zarpo" ] || e2e_fail "expected the staging directory C:\\windows\\TEMP\\ZARPO $1"
  want=$(for name in "${PAYLOAD[@]}"; do echo "${name^^}"; done | LC_ALL=C sort)
  got=$(for name in "$zarpo"/*; do [ -e "$name" ] && basename "${name^^}"; done | LC_ALL=C sort)
  [ "$want" = "$got" ] || e2e_fail "expected ZARPO to hold exactly the fifteen payload files $1;
expected: $(tr '\n' ' ' <<<"$want")
found:    $(tr '\n' ' ' <<<"$got")"
  for name in "${PAYLOAD[@]}"; do
    cmp -s "$PAYLOAD_DIR/$name" "$(find_ci "$zarpo" "$name")" \
      || e2e_fail "expected ZARPO\\$name to be byte-identical to $PAYLOAD_DIR/$name $1"
  done
}

# expect_report LINE-REGEX WHAT: the stand-ins' report has a line matching LINE-REGEX.
expect_report() {
  grep -Eq "$1" "$REPORT" || e2e_fail "expected $2 (a line matching '$1' in $REPORT); it reads:
$(cat "$REPORT" 2>/dev/null)"
}

# wait_report LINE-REGEX SECONDS WHAT: waits (bounded) until the stand-ins' report has a line
# matching LINE-REGEX. For a line a stand-in writes after something the test can see from outside
# (the engine writes "engine: end" only once its window is gone and its message loop has ended).
wait_report() {
  local deadline=$(( $(date +%s%N) / 1000000 + $2 * 1000 ))
  until grep -Eq "$1" "$REPORT" 2>/dev/null; do
    [ $(( $(date +%s%N) / 1000000 )) -lt "$deadline" ] || expect_report "$1" "$3 within $2 s"
    sleep 0.05
  done
}

# NT4_BOX: driver commands that make the NT4 box the current window. Its caption is the dialog's,
# so which of the two `window` finds first depends on their order on screen: look, then choose.
nt4_box() {
  drive_ok window "$DIALOG" 5000 show
  if [ "$(control_field -1 text)" = "$NT4_PROMPT" ]; then
    NT4_BOX=(window "$DIALOG" 5000)
  else
    NT4_BOX=(window "$DIALOG" 5000 msgbox 5000 "$DIALOG")
  fi
}

# Each row: Windows version|install mode.
cases=(
  "win98|automatic"
  "win10|automatic"
  "nt40|manual"
)
for row in "${cases[@]}"; do
  IFS='|' read -r version mode <<<"$row"
  e2e_note "case: $version, $mode"
  reset_disk
  rm -rf "$WINEPREFIX"/drive_c/users/*/[Tt]emp/_ZOTMP*.DIR   # left by earlier deleters
  set_winver "$version"
  REPORT=$E2E_LOGS/report-$version.txt
  rm -f "$REPORT"
  ZARPO_DEV_REPORT=$(win_path "$REPORT")
  export ZARPO_DEV_REPORT
  launch_installer

  if [ "$mode" = automatic ]; then
    drive_ok window "$DIALOG" 15000 click 1 window "$ENGINE" 15000 no-msgbox 300 expect-running
    wrapper_pid=$(field "$(out_line '^window ')" pid)
    [ -n "$wrapper_pid" ] || e2e_fail "expected the driver to tell the wrapper's process id: $(out_line '^window ')"
    alive "$INSTALLER_PID" || e2e_fail "expected the wrapper to run while the engine's window is up"
    expect_staged "while the engine's window is up"
    expect_report '^engine: files 15' 'the engine to have found the fifteen files'
    shot "typical-$version-engine" window "$ENGINE" 5000
    drive_ok window "$ENGINE" 5000 click 1

    # The deleter lingers, and the wrapper must wait for it. Whether it did is looked at from
    # the inside, by the deleter itself just before its last line: the launcher hands down the
    # id of the program that started it (the wrapper, whose dialog the driver found) and its
    # own directory. Here only the wrapper's own end is bounded.
    deadline=$(( $(date +%s) + 30 ))
    while alive "$INSTALLER_PID"; do
      if [ "$(date +%s)" -ge "$deadline" ]; then
        drive windows || true
        e2e_fail "expected the wrapper to end by itself within 30 s of Finish, with no box (windows up: see above)"
      fi
      sleep 0.05
    done
    expect_deleter_waited_for "$REPORT" "$wrapper_pid"
    expect_installer_exit 10 0
  else
    drive_ok window "$DIALOG" 15000 click 1 msgbox 15000 "$DIALOG" expect-text -1 "$NT4_PROMPT"
    # The box is up: the launcher must have ended before it came. Its last report line is
    # written just before it ends, so it must be there now.
    expect_report '^setup: engine .* listed 1' 'the launcher to have started the engine and ended before the NT4 box came up'
    box=$(out_line '^msgbox ')
    dialog=$(field "$(out_line '^window ')" hwnd)
    expect_eq '1:"OK"' "$(sed -n 's/.* buttons=\(.*\) owner=.*/\1/p' <<<"$box")" "the buttons of the NT4 box (id:text)"
    expect_eq "$dialog" "$(field "$box" owner)" "the owner of the NT4 box (the dialog)"
    # Asked of Windows, which signals a process's end to its waiters before the host process
    # has gone: a host-side look could still catch it for a while after.
    setup_pid=$(tr -d '\r' <"$REPORT" | sed -n 's/^setup: start pid \([0-9]*\) .*/\1/p')
    [ -n "$setup_pid" ] || e2e_fail "expected setup's process id in its report: $(cat "$REPORT")"
    drive expect-ended "$setup_pid" || e2e_fail "expected setup.exe (pid $setup_pid) to have ended before the NT4 box came up"
    drive_ok window "$ENGINE" 15000
    alive "$INSTALLER_PID" || e2e_fail "expected the wrapper to run while the NT4 box is up"
    expect_staged "while the NT4 box is up"
    nt4_box
    shot "typical-$version-box" "${NT4_BOX[@]}" expect-text -1 "$NT4_PROMPT"
    shot "typical-$version-engine" window "$ENGINE" 5000

    # Setup finishes; the box stays, and so do the staged files, until the user's OK.
    drive_ok window "$ENGINE" 5000 click 1 wait-gone 10000
    wait_report '^engine: end' 10 'the engine to have ended after Finish'
    nt4_box
    drive_ok "${NT4_BOX[@]}" expect-text -1 "$NT4_PROMPT" expect-running
    expect_staged "after Finish, while the NT4 box is still up"
    drive_ok "${NT4_BOX[@]}" expect-text -1 "$NT4_PROMPT" click 1 wait-gone 5000 \
      no-msgbox 700 wait-exit 10000 0
    expect_installer_exit 10 0
  fi

  expect_report '^engine: files 15' 'the engine to have found the fifteen files'
  # Started as the file the payload wrote, setup is told its own path as before, quoted.
  expect_report '^setup: command line "C:\\windows\\TEMP\\ZARPO\\SETUP\.EXE".$' 'setup to be told its own path, quoted'
  expect_report '^setup: start pid [0-9]+ package C:\\windows\\temp\\ZARPO.$' 'setup to run from the staging directory'
  [ -e "$(zarpo_dir)" ] && e2e_fail "expected no staging directory after the run under $version, found $(zarpo_dir): $(ls -A "$(zarpo_dir)" | tr '\n' ' ')"
  [ -d "$(windows_temp_dir)" ] || e2e_fail "expected C:\\windows\\TEMP to remain after the run under $version"
  clear_winver
done

echo "PASS"
