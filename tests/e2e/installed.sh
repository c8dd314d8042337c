#!/usr/bin/env bash
# usage: installed.sh CMAKE BUILD-DIR
# What `cmake --install` puts in a fresh prefix runs from there: the program, headless, with the
# two verdict lines and status 0, and its documents beside it.
set -u
cmake=$1
build=$2
here=$(dirname "$0")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
for file in bin/protection_test share/doc/protection-test/README.md share/doc/protection-test/copyright \
  share/man/man1/protection_test.1.gz; do
  [ -f "$prefix/$file" ] || { echo "FAIL: no $file"; failures=$((failures + 1)); }
done
env -u DISPLAY "$prefix/bin/protection_test" </dev/null >"$prefix/out" 2>"$prefix/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$prefix/out" ] || ! cmp -s "$prefix/err" "$here/sound_platform.txt"; then
  echo "FAIL: the installed program: status $status"
  cat "$prefix/out" "$prefix/err"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
