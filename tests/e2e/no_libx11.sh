#!/usr/bin/env bash
# usage: no_libx11.sh PROGRAM AUDIT-MODULE
# The program runs where libX11 cannot be loaded: it does not need it to start, and with a
# display named but no libX11 to reach it, it shows text boxes. The audit module hides libX11 from
# the dynamic linker, as if it were not installed.
set -u
program=$1
# What a sound platform shows, headless: both verdicts right.
expected=$(dirname "$0")/sound_platform.txt
audit=$2
. "$(dirname "$0")/xvfb.sh"

failures=0
if readelf -d "$program" | grep -q 'NEEDED.*libX11'; then
  echo "FAIL: the program needs libX11 to start"
  failures=$((failures + 1))
fi

LD_AUDIT=$audit "$program" </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$work/out" ] || ! cmp -s "$work/err" "$expected"; then
  echo "FAIL: without libX11, status $status"
  cat "$work/out" "$work/err"
  failures=$((failures + 1))
fi
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
