#!/usr/bin/env bash
# usage: e2e_seh.sh PREFIX PROGRAM.exe NM OBJDUMP
# The Windows program under Wine with no display, traced with +seh: its one access violation is
# taken by the guard's own frame handler, the first handler that the dispatcher calls (none is
# vectored), and the program exits 0. In a PE32+ the handler must be found as real Windows finds it: the .pdata
# entry that covers the faulting store names it.
set -u
prefix=$1
program=$2
nm=$3
objdump=$4
here=$(dirname "$0")
"$here/wine_prefix.sh" make "$prefix" || exit 1
trap '"$here/wine_prefix.sh" stop "$prefix"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
hex() { printf '%d' "0x$1"; }

# Both guards name their handler GuardHandler: extern "C" on x64, in an anonymous namespace on x86.
handler=$("$nm" "$program" | grep -m1 -E ' [tT] (GuardHandler|__ZN12_GLOBAL__N_112GuardHandler.*)$' | cut -d' ' -f1)
[ -n "$handler" ] || fail "no GuardHandler in the image's symbols"
headers=$("$objdump" -p "$program")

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

if grep -q '^Magic.*020b' <<<"$headers"; then
  # PE32+: find the .pdata entry whose range holds the faulting address.
  named=
  inside=0
  # An entry's line: " ADDRESS (rva: RVA): BEGIN - END"; its unwind data follows it.
  while read -r first second _ begin end _; do
    if [ "$second" = "(rva:" ]; then
      inside=0
      if [ -n "$address" ] && [ "$(hex "$address")" -ge "$(hex "$begin")" ] && [ "$(hex "$address")" -lt "$(hex "$end")" ]; then
        inside=1
      fi
    elif [ "$inside" -eq 1 ] && [ "$first" = "Handler:" ]; then
      named=${second%.}
    fi
  done < <(sed -n '/^The Function Table/,$p' <<<"$headers" | sed -E 's/ - / /')
  [ -n "$named" ] && [ "$(hex "$named")" -eq "$(hex "$handler")" ] ||
    fail "the .pdata entry covering $address names ${named:-no handler}, not GuardHandler at $handler"
fi

rm -f "$trace"
[ "$failures" -eq 0 ] && echo "passed" || echo "$failures failed"
[ "$failures" -eq 0 ]
