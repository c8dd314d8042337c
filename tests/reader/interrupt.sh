#!/usr/bin/env bash
# usage: interrupt.sh READER FAKE
# The reader stopped by a signal while the program hangs after box #1: it ends the program and
# the daemon that the program started, says so, and exits 99; its JUnit report is written all
# the same, with box #1 judged and #2 an error.
# EMULATOR, when set, is put in front of the reader and of the fake.
set -u
reader=$1 fake=$2
read -r -a emulator <<<"${EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Job control, so that a background job does not start with SIGINT ignored.
set -m
failures=0

for signal in INT TERM HUP; do
  token="token-$$-$signal"
  # Files of this round's own: the last round's "#1" would be read as this one's.
  out="$work/$signal.out" err="$work/$signal.err"
  junit="$work/$signal.xml"
  "${emulator[@]}" "$reader" --junit "$junit" "${emulator[@]}" "$fake" hang "$token" </dev/null >"$out" 2>"$err" &
  pid=$!
  # A person would wait until the first box is up.
  deadline=$((SECONDS + 60))
  until grep -q '^#1' "$out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if [ "$status" -ne 99 ] || [ "$(cat "$err")" != "verdict_reader: interrupted; the program was ended" ] ||
    pgrep -f -- "$token" >/dev/null; then
    echo "FAIL SIG$signal: status $status"; cat "$err"; pgrep -a -f -- "$token"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  elif ! xmllint --noout "$junit" || [ "$(/usr/bin/python3 "$(dirname "$0")/junit_counts.py" "$junit" 2>&1)" != "2 0 1 0" ] ||
    ! grep -q '<error message="interrupted; the program was ended"/>' "$junit"; then
    echo "FAIL SIG$signal: the report is not one of box #1 right and #2 interrupted:"; cat "$junit"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "3 passed"
[ "$failures" -eq 0 ]
