#!/usr/bin/env bash
# Runs one Windows program under Wine in the tests' environment: the private prefix and the
# display that the wine_env fixture (winenv.sh start) brought up. The unit tests run this way,
# since the framework's windows and dialogs are real and need a display.
#
#   winrun.sh BUILD_DIR PROGRAM [ARGUMENTS...]
#
# The program's exit status is the script's.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR PROGRAM [ARGUMENTS...]" >&2; exit 2; }
envfile=$1/wine-env.sh
shift
if [ ! -f "$envfile" ]; then
  echo "FAIL: expected $envfile from the wine_env fixture (run through ctest, or 'bash tests/wine/winenv.sh start BUILD_DIR')" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$envfile"
exec wine "$@"
