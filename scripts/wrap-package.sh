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
# message and a non-zero exit, and OUTPUT is left as it was. PACKAGE_DIR's path may hold any
# character: the check takes it literally and puts the files, hard-linked where it can, under
# plain names in the build directory, and only those are handed to CMake and the resource
# compiler. After linking, the installer's resources are compared with PACKAGE_DIR byte for
# byte, so a wrong embed fails instead of being written. An OUTPUT that is a directory, or in a
# directory this wrap cannot write to, is refused before anything is built.
#
# Only the installer is built, in a build directory of its own: build-wrap/ (or
# $ZARPO_WRAP_BUILD_DIR, a plain path), never build/, without the tests. That directory does
# not depend on the package, so the next wrap of any package reuses the compiled program and
# only recompiles the resources and links again.
set -euo pipefail

usage() { echo "usage: $0 PACKAGE_DIR [OUTPUT.exe]" >&2; exit 2; }
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
root=$(cd "$(dirname "$0")/.." && pwd)
# absolute PATH: PATH made absolute, every character kept (even a final line break, which a
# command substitution alone would drop).
absolute() { local p; p=$(realpath -m -- "$1" && echo .) || return 1; printf '%s' "${p%$'\n'.}"; }
package=$(absolute "$1")
output=$(absolute "${2:-Zarpo OGL Install.exe}")
build=$(absolute "${ZARPO_WRAP_BUILD_DIR:-$root/build-wrap}")
outdir=$(dirname -- "$output" && echo .); outdir=${outdir%$'\n'.}
case ${output,,} in *.exe) ;; *) echo "wrap-package: expected OUTPUT to end in .exe, got $output" >&2; exit 2 ;; esac
[ -d "$outdir" ] || { echo "wrap-package: expected the directory of $output to exist" >&2; exit 2; }
if [ -d "$output" ]; then
  echo "wrap-package: $output is a directory; OUTPUT must name the installer file" >&2; exit 2
fi
[ "$build" != "$root/build" ] || { echo "wrap-package: the wrap build directory must not be build/" >&2; exit 2; }
# CMake and make take the build directory's path apart at some characters: a plain one only.
case $build in
  *[!A-Za-z0-9/._+~,\ -]*)
    echo "wrap-package: the wrap build directory \"$build\" must have a plain path (letters, digits, space and / . _ - + ~ ,)" >&2
    exit 2 ;;
esac

# OUTPUT is written beside itself under another name, then renamed: OUTPUT is either the old
# file or the whole new one. That file is made now, so that a directory the wrap cannot write
# to is reported before the build.
if ! tmp=$(mktemp "$outdir/.wrap-package.XXXXXX" 2>&1); then
  echo "wrap-package: cannot write in the directory of $output: ${tmp##*: }; nothing built" >&2
  exit 1
fi
trap 'rm -f "$tmp"' EXIT

"$root/scripts/ensure-deps.sh"

# say LOG: a failed step's output, without CMake's "CMake Error at <file>:<line>" lines.
say() { grep -v '^CMake Error at ' "$1" | sed '/^$/d' >&2; }

mkdir -p "$build"
# One wrap at a time in one build directory.
exec 9>"$build/.wrap.lock"
flock 9

# The check first, with the package as it is now; what passes is put under plain names in
# $staged, and only that path reaches CMake.
staged=$build/wrap-package
if ! cmake -DPACKAGE_DIR="$package" -DCOPY_TO="$staged" -P "$root/package/check-package.cmake" \
      >"$build/check.log" 2>&1; then
  say "$build/check.log"
  echo "wrap-package: nothing written" >&2
  exit 1
fi

t0=$(date +%s%N)
if ! cmake -S "$root" -B "$build" -G "Unix Makefiles" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
      -DZARPO_BUILD_TESTS=OFF -DZARPO_PACKAGE_DIR="$staged" >"$build/configure.log" 2>&1; then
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

# What was embedded is what the packager gave, byte for byte, or nothing is written.
if ! python3 "$root/tests/package/check_resources.py" "$exe" "$package" --all >"$build/compare.log" 2>&1; then
  cat "$build/compare.log" >&2
  echo "wrap-package: the built installer does not carry the package in $package exactly; nothing written" >&2
  exit 1
fi

cp "$exe" "$tmp"
chmod 0755 "$tmp"
mv -f "$tmp" "$output"
trap - EXIT

ms=$(( ($(date +%s%N) - t0) / 1000000 ))
echo "wrap-package: $output ($(stat -c %s "$output") bytes), built in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"
