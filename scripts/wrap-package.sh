#!/usr/bin/env bash
# Wraps a setup package into one installer executable:
#
#   scripts/wrap-package.sh PACKAGE_DIR [OUTPUT.exe]
#
# PACKAGE_DIR holds the fifteen files of the setup package. OUTPUT defaults to
# "Zarpo OGL Install.exe" in the current directory; the executable's file name is its title
# (the caption of its dialog and boxes), so keep that name unless you mean to change it.
#
# The package is checked first (package/check-package.cmake); a package it refuses gets its
# message and a non-zero exit, and OUTPUT is left as it was. Only the installer is built, in a
# build directory of its own: build-wrap/ (or $ZARPO_WRAP_BUILD_DIR), never build/, without
# the tests. That directory does not depend on the package, so the next wrap of any package
# reuses the compiled program and only recompiles the resources and links again.
set -euo pipefail

usage() { echo "usage: $0 PACKAGE_DIR [OUTPUT.exe]" >&2; exit 2; }
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(realpath -m -- "$1")
output=$(realpath -m -- "${2:-Zarpo OGL Install.exe}")
build=$(realpath -m -- "${ZARPO_WRAP_BUILD_DIR:-$root/build-wrap}")
case ${output,,} in *.exe) ;; *) echo "wrap-package: expected OUTPUT to end in .exe, got $output" >&2; exit 2 ;; esac
[ -d "$(dirname "$output")" ] || { echo "wrap-package: expected the directory of $output to exist" >&2; exit 2; }
[ "$build" != "$root/build" ] || { echo "wrap-package: the wrap build directory must not be build/" >&2; exit 2; }

"$root/scripts/ensure-deps.sh"

# say LOG: a failed step's output, without CMake's "CMake Error at <file>:<line>" lines.
say() { grep -v '^CMake Error at ' "$1" | sed '/^$/d' >&2; }

mkdir -p "$build"
# One wrap at a time in one build directory.
exec 9>"$build/.wrap.lock"
flock 9

# The check first, with the package as it is now.
if ! cmake -DPACKAGE_DIR="$package" -P "$root/package/check-package.cmake" >"$build/check.log" 2>&1; then
  say "$build/check.log"
  echo "wrap-package: nothing written" >&2
  exit 1
fi

t0=$(date +%s%N)
if ! cmake -S "$root" -B "$build" -G "Unix Makefiles" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
      -DZARPO_BUILD_TESTS=OFF -DZARPO_PACKAGE_DIR="$package" >"$build/configure.log" 2>&1; then
  say "$build/configure.log"
  echo "wrap-package: configuring failed (log: $build/configure.log); nothing written" >&2
  exit 1
fi
if ! cmake --build "$build" --target zarpo_install -j 2 >"$build/build.log" 2>&1; then
  say "$build/build.log"
  echo "wrap-package: building failed (log: $build/build.log); nothing written" >&2
  exit 1
fi
exe=$build/"Zarpo OGL Install.exe"
[ -f "$exe" ] || { echo "wrap-package: expected the built installer at $exe" >&2; exit 1; }

# Written beside OUTPUT under another name, then renamed: OUTPUT is either the old file or the
# whole new one.
tmp=$(mktemp "$(dirname "$output")/.wrap-package.XXXXXX")
trap 'rm -f "$tmp"' EXIT
cp "$exe" "$tmp"
chmod 0755 "$tmp"
mv -f "$tmp" "$output"
trap - EXIT

ms=$(( ($(date +%s%N) - t0) / 1000000 ))
echo "wrap-package: $output ($(stat -c %s "$output") bytes), built in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"
