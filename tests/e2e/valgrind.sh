#!/usr/bin/env bash
# usage: valgrind.sh PROGRAM SUPPRESSIONS [DISPLAY-LOST-SUPPRESSIONS]
# The headless run under Memcheck: the two right verdicts, exit status 0, no leak, and no error
# but the one intended invalid write, the guarded store into the reserved-only page. With the
# third file, also a run whose X server goes while box #1 is up: box #2 as text, status 0, and
# no error but that write and what the abandoned Display holds, which that file names.
set -u
program=$1
# What a sound platform shows, headless: both verdicts right.
expected=$(dirname "$0")/sound_platform.txt
suppressions=$2
display_lost=${3:-}
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed"
  [ -n "${PROTECTION_TEST_NO_SKIP:-}" ] && exit 1
  exit 77
fi
if [ -n "$display_lost" ]; then
  needs=xdotool
  # shellcheck source=xvfb.sh
  . "$(dirname "$0")/xvfb.sh"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
memcheck=(valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all
  --num-callers=40 --suppressions="$suppressions" -s -v --log-file="$work/log")

failures=0
runs=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
judge() {
  local name=$1 status=$2 verdicts=$3
  runs=$((runs + 1))
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  cmp -s "$work/err" "$verdicts" || fail "$name: verdicts: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$name: wrote to stdout"
  grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$work/log" || fail "$name: $(grep 'ERROR SUMMARY' "$work/log")"
  grep -Eq 'used_suppression: +1 guarded store into the reserved-only page' "$work/log" ||
    fail "$name: not exactly the one intended invalid write"
  [ "$failures" -eq 0 ] || cat "$work/log"
}

env -u DISPLAY "${memcheck[@]}" "$program" </dev/null >"$work/out" 2>"$work/err"
judge headless $? "$expected"
grep -q 'All heap blocks were freed' "$work/log" || fail "headless: something leaked"

if [ -n "$display_lost" ]; then
  "${memcheck[@]}" --suppressions="$display_lost" "$program" </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
  # Polls, with a generous deadline, until box #1 has taken the focus, and so is up.
  for _ in $(seq 600); do
    id=$(xdotool search --name '^#1$' 2>/dev/null | head -1)
    [ -n "$id" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ] && break
    id=
    sleep 0.1
  done
  [ -n "$id" ] || fail "display-lost: no box #1"
  kill "$xvfb_pid"
  wait "$pid"
  status=$?
  grep -v '^#1' "$expected" >"$work/expected"
  judge display-lost "$status" "$work/expected"
fi
echo "$runs runs, $failures failure(s)"
[ "$failures" -eq 0 ]
