#!/usr/bin/env bash
# usage: e2e_relay.sh PREFIX PROGRAM.exe
# The Windows program under Wine with no display, traced with +relay: its thread makes exactly
# these calls, in this order, and exits 0. Without a display every MessageBoxA returns at once.
set -u
prefix=$1
program=$2
here=$(dirname "$0")
"$here/wine_prefix.sh" make "$prefix" || exit 1
trap '"$here/wine_prefix.sh" stop "$prefix"' EXIT

trace="$prefix/relay.log"
env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=+relay WINEDLLOVERRIDES=mscoree,mshtml= \
  wine "$program" </dev/null >/dev/null 2>"$trace"
status=$?

# The program's thread is the one that reserves the region.
thread=$(grep -m1 -E '^[0-9a-f]+:Call KERNEL32\.VirtualAlloc\(00000000,00101000,' "$trace" | cut -d: -f1)
base=$(grep -m1 -E "^$thread:Ret  KERNEL32\.VirtualAlloc\(\) retval=" "$trace" | sed -E 's/.*retval=([0-9a-f]+).*/\1/')
# Of that thread's calls, the ones that count; string arguments keep their text, not their address.
grep -E "^$thread:Call (KERNEL32|user32)\.(VirtualAlloc|VirtualFree|MessageBoxA)\(" "$trace" |
  sed -E -e 's/^[0-9a-f]+:Call //' -e 's/ ret=[0-9a-f]+$//' -e 's/[0-9a-f]+ (")/\1/g' -e "s/\b$base\b/B/g" >"$prefix/calls"

cat >"$prefix/expected" <<'CALLS'
KERNEL32.VirtualAlloc(00000000,00101000,00002000,00000001)
KERNEL32.VirtualAlloc(B,00100000,00001000,00000004)
user32.MessageBoxA(00000000,"It's right!","#1",00000040)
user32.MessageBoxA(00000000,"It's right!","#2",00000040)
KERNEL32.VirtualFree(B,00000000,00008000)
CALLS

failures=0
if [ -z "$thread" ] || [ -z "$base" ]; then
  echo "FAIL: no reservation of 0x101000 bytes in the trace"
  failures=$((failures + 1))
elif ! diff -u "$prefix/expected" "$prefix/calls"; then
  echo "FAIL: the calls differ (expected, then seen, on thread $thread, base $base)"
  failures=$((failures + 1))
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status"
  failures=$((failures + 1))
fi
rm -f "$trace"  # hundreds of megabytes, of no use once read
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
