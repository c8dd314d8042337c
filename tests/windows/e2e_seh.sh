#!/usr/bin/env bash
# usage: e2e_seh.sh PREFIX PROGRAM.exe FACTS
# The Windows program under Wine with no display, traced with +seh: its one access violation is
# taken by the guard's own frame handler, the first handler that the dispatcher calls (none is
# vectored), and the program exits 0. In a PE32+ the handler must be found as real Windows finds it: the function table
# entry that covers the faulting store names it. FACTS is what seh_facts.sh read from the image.
set -u
prefix=$1
program=$2
facts=$3
here=$(dirname "$0")
"$here/wine_prefix.sh" make "$prefix" || exit 1
trap '"$here/wine_prefix.sh" stop "$prefix"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
hex() { printf '%d' "0x$1"; }

handler=$(sed -n 's/^handler //p' "$facts")
[ -n "$handler" ] || fail "no GuardHandler in the image's symbols"

trace="$prefix/seh.log"
env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=+seh WINEDLLOVERRIDES=mscoree,mshtml= \
  wine "$program" </dev/null >/dev/null 2>"$trace"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# The program's one access violation, and what the dispatcher did with it on that thread.
violation=$(grep -m1 -E '^[0-9a-f]+:trace:seh:dispatch_exception code=c0000005 ' "$trace")
thread=${violation%%:*}
# Wine 8 writes more after the address, Wine 10 ends the line with it.
address=$(sed -nE 's/.* addr=(0x)?([0-9A-Fa-f]+)( .*)?$/\2/p' <<<"$violation")
count=$(grep -c -E '^[0-9a-f]+:trace:seh:dispatch_exception code=c0000005 ' "$trace")
[ "$count" -eq 1 ] || fail "$count access violations, not 1"
if [ -n "$violation" ]; then
  # Its handlers, up to the first frame handler: none of them vectored. The dispatcher's function
  # that calls frame handlers is call_stack_handlers (x86) or call_handler (x64) in Wine 8, and
  # call_seh_handlers in Wine 10.
  dispatch=$(sed -n "/^$thread:trace:seh:dispatch_exception code=c0000005 /,\$p" "$trace" | grep "^$thread:" |
    grep -E 'calling handler|handler at .* returned' | sed -n '1,/call_\(handler\|stack_handlers\|seh_handlers\) calling handler/p')
  frame=$(grep -E 'call_(handler|stack_handlers|seh_handlers) calling handler' <<<"$dispatch" | sed -E 's/.*handler (at )?(0x)?([0-9A-Fa-f]+).*/\3/')
  [ -n "$frame" ] && [ "$(hex "$frame")" -eq "$(hex "$handler")" ] ||
    fail "the first frame handler called is ${frame:-none}, not GuardHandler at $handler"
  if grep -q 'call_vectored_handlers' <<<"$dispatch"; then
    fail "a vectored handler saw the fault: $(grep -m1 call_vectored_handlers <<<"$dispatch")"
  fi
fi

# PE32+: the function table entry whose range holds the faulting address (x86 has no table).
if grep -qx 'format PE32+' "$facts"; then
  named=
  while read -r _ begin end named_here; do
    if [ -n "$address" ] && [ "$(hex "$address")" -ge "$(hex "$begin")" ] && [ "$(hex "$address")" -lt "$(hex "$end")" ]; then
      named=$named_here
    fi
  done <<<"$(grep '^covers ' "$facts")"
  [ -n "$named" ] && [ "$(hex "$named")" -eq "$(hex "$handler")" ] ||
    fail "the function table entry covering $address names ${named:-no handler}, not GuardHandler at $handler"
fi

rm -f "$trace"
[ "$failures" -eq 0 ] && echo "passed" || echo "$failures failed"
[ "$failures" -eq 0 ]
