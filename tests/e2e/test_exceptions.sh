#!/usr/bin/env bash
# The C++ exception paths the framework relies on, under Wine, in zexcept.exe: a program linked
# as the installer is, with the C++ runtime built for the 486 (see exceptions/zexcept.cpp for
# what each path checks). Each path runs in a process of its own and must end with its status:
# 0 for a path that behaved, 3 (the terminate handler's) for the exception nothing catches.
#
#   bash tests/e2e/test_exceptions.sh BUILD_DIR ZEXCEPT_EXE ZDRIVE_EXE
source "$(dirname "$0")/lib.sh" "$@"

E2E_PROCESS_NAMES+=(zexcept.exe)

# path: the exit status it must end with
declare -A expected=([caught]=0 [base]=0 [rethrow]=0 [handler]=0 [uncaught]=3)
for path in caught base rethrow handler uncaught; do
  wine_quiet 60 "$E2E_EXE" "$path"
  status=$?
  echo "path $path: exit status $status"
  [ "$status" -ne 124 ] || e2e_fail "expected path $path to end within 60 s"
  expect_eq "${expected[$path]}" "$status" "the exit status of path $path"
done
echo "PASS"
