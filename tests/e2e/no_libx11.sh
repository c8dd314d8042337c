#!/usr/bin/env bash
# usage: no_libx11.sh PROGRAM
# The program runs where libX11 cannot be loaded: it does not need it to start, and with a
# display named but no libX11 to reach it, it shows text boxes. libX11 is hidden in a mount
# namespace of the test's own; where none can be made, the test skips (77) unless
# PROTECTION_TEST_NO_SKIP is set.
set -u
program=$1
. "$(dirname "$0")/xvfb.sh"

failures=0
if readelf -d "$program" | grep -q 'NEEDED.*libX11'; then
  echo "FAIL: the program needs libX11 to start"
  failures=$((failures + 1))
fi

library=$(readlink -f "$(ldconfig -p | awk '/libX11\.so\.6 .*x86-64/ { print $NF; exit }')")
if [ -z "$library" ] || ! unshare -m true 2>/dev/null; then
  echo "cannot hide libX11 here"
  [ -n "${PROTECTION_TEST_NO_SKIP:-}" ] && exit 1
  exit 77
fi
printf '#1: It'"'"'s right! (information)\n#2: It'"'"'s right! (information)\n' >"$work/expected"
# In its own mount namespace, libX11 is an empty file: dlopen fails as if it were not installed.
unshare -m sh -c 'mount --bind /dev/null "$1" && exec "$2"' sh "$library" "$program" \
  </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$work/out" ] || ! cmp -s "$work/err" "$work/expected"; then
  echo "FAIL: without libX11, status $status"
  cat "$work/out" "$work/err"
  failures=$((failures + 1))
fi
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
