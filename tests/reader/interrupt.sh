#!/usr/bin/env bash
# usage: interrupt.sh READER FAKE
# The reader stopped by a signal while the program hangs after box #1: it ends the program and
# the daemon that the program started, says so, and exits 99.
set -u
reader=$1 fake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Job control, so that a background job does not start with SIGINT ignored.
set -m
failures=0

for signal in INT TERM HUP; do
  token="token-$$-$signal"
  "$reader" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
  # A person would wait until the first box is up.
  deadline=$((SECONDS + 60))
  until grep -q '^#1' "$work/out" || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if [ "$status" -ne 99 ] || [ "$(cat "$work/err")" != "verdict_reader: interrupted; the program was ended" ] ||
    pgrep -f -- "$token" >/dev/null; then
    echo "FAIL SIG$signal: status $status"; cat "$work/err"; pgrep -a -f -- "$token"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "3 passed"
[ "$failures" -eq 0 ]
