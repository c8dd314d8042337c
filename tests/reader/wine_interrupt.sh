#!/usr/bin/env bash
# usage: wine_interrupt.sh PREFIX READER.exe FAKE.exe
# The Windows reader under Wine, stopped while the program hangs after box #1. SIGINT is Ctrl+C to
# a Windows console program: the reader ends the program and the process that it started, says
# so, and exits 99. SIGTERM and SIGHUP end the reader itself, as Wine does with every Windows
# program; the job's last handle goes with it, and with it the program and its process. 32-bit
# Wine then reports the end by the signal, 64-bit Wine a status of 0, which scripts/check-wine
# turns into 99.
set -u
prefix=$1 reader=$2 fake=$3
runner=("$(dirname "$0")/wine_null.sh" run "$prefix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Job control, so that a background job does not start with SIGINT ignored.
set -m
failures=0

for signal in INT TERM HUP; do
  token="token-$$-$signal"
  # Files of this round's own: the last round's "#1" would be read as this one's.
  out="$work/$signal.out" err="$work/$signal.err"
  "${runner[@]}" "$reader" "$fake" hang "$token" </dev/null >"$out" 2>"$err" &
  pid=$!
  # A person would wait until the first box is up.
  deadline=$((SECONDS + 60))
  until grep -q '^#1' "$out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  # The signal goes to the reader's own process, not the script that runs it.
  kill -s "$signal" "$(pgrep -f -- "^[^ ]*verdict_reader\.exe .*$token")"
  wait "$pid"
  status=$?
  deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  sed -i 's/\r$//' "$err"
  if pgrep -f -- "$token" >/dev/null; then
    echo "FAIL SIG$signal: left running:"; pgrep -a -f -- "$token"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  elif [ "$signal" = INT ] &&
    { [ "$status" -ne 99 ] || [ "$(cat "$err")" != "verdict_reader: interrupted; the program was ended" ]; }; then
    echo "FAIL SIG$signal: status $status"; cat "$err"
    failures=$((failures + 1))
  elif [ "$signal" != INT ] && [ "$status" -ne "$([ "$WINEARCH" = win64 ] && echo 0 || echo $((128 + $(kill -l "$signal"))))" ]; then
    echo "FAIL SIG$signal: status $status, expected that of an end by the signal"; cat "$err"
    failures=$((failures + 1))
  fi
done
# Through scripts/check-wine, as a platform's CI runs it: stopped, it is a hard error whatever
# status Wine gives the reader.
token="token-$$-check-wine"
rm -f "$work/out" "$work/err"
VERDICT_READER=$reader "$(dirname "$0")/../../scripts/check-wine" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
deadline=$((SECONDS + 120))
until grep -q '^#1' "$work/out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
kill -s TERM "$pid"
wait "$pid"
status=$?
deadline=$((SECONDS + 30))
while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if [ "$status" -ne 99 ] || ! grep -q '^check-wine: interrupted by SIGTERM' "$work/err" || pgrep -f -- "$token" >/dev/null; then
  echo "FAIL check-wine SIGTERM: status $status"; cat "$work/err"; pgrep -a -f -- "$token"
  pkill -KILL -f -- "$token"
  failures=$((failures + 1))
fi
echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
