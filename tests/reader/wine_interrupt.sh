#!/usr/bin/env bash
# usage: wine_interrupt.sh PREFIX READER.exe FAKE.exe
# The Windows reader under Wine, stopped while the program hangs after box #1. SIGINT is Ctrl+C to
# a Windows console program: the reader ends the program and the process that it started, says
# so, and exits 99. SIGTERM and SIGHUP end the reader itself, as Wine does with every Windows
# program; the job's last handle goes with it, and with it the program and its process. The
# status is then Wine's: 128+signal from 32-bit Wine and from arm64 Wine 10, 0 from 64-bit Wine 8
# and 1 from x86-64 Wine 10, which scripts/check-wine turns into 99 however the signal comes.
set -u
prefix=$1 reader=$2 fake=$3
runner=("$(dirname "$0")/wine_null.sh" run "$prefix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Job control, so that a background job does not start with SIGINT ignored.
set -m
failures=0
# The reader's own process, as Wine shows it: its command line begins with the reader's path as
# Wine was given it, or as Wine names it (Z:\...), either of which may hold a space.
reader_pattern="^($(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$reader")|[^ ]*verdict_reader\.exe|[A-Z]:.*verdict_reader\.exe) "
# The status that this Wine gives a Windows program that a signal ends.
wine_major=$(wine --version | sed -E 's/^wine-([0-9]+).*/\1/')
ended_by() {
  if [ "$WINEARCH" != win64 ] || { [ "$(uname -m)" = aarch64 ] && [ "$wine_major" -ge 10 ]; }; then
    echo $((128 + $(kill -l "$1")))
  elif [ "$wine_major" -ge 10 ]; then
    echo 1
  else
    echo 0
  fi
}

for signal in INT TERM HUP; do
  token="token-$$-$signal"
  # Files of this round's own: the last round's "#1" would be read as this one's.
  out="$work/$signal.out" err="$work/$signal.err"
  junit="$work/$signal.xml"
  "${runner[@]}" "$reader" --junit "Z:$junit" "$fake" hang "$token" </dev/null >"$out" 2>"$err" &
  pid=$!
  # A person would wait until the first box is up.
  deadline=$((SECONDS + 60))
  until grep -q '^#1' "$out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  # The signal goes to the reader's own process, not the script that runs it.
  kill -s "$signal" "$(pgrep -f -- "$reader_pattern.*$token")"
  wait "$pid"
  status=$?
  deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if pgrep -f -- "$token" >/dev/null; then
    echo "FAIL SIG$signal: left running:"; pgrep -a -f -- "$token"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  elif [ "$signal" = INT ] &&
    { [ "$status" -ne 99 ] || [ "$(cat "$err")" != "verdict_reader: interrupted; the program was ended" ]; }; then
    echo "FAIL SIG$signal: status $status"; cat "$err"
    failures=$((failures + 1))
  elif [ "$signal" = INT ] && { ! xmllint --noout "$junit" ||
    [ "$(/usr/bin/python3 "$(dirname "$0")/junit_counts.py" "$junit" 2>&1)" != "2 0 1 0" ]; }; then
    # Ctrl+C is the reader's to handle, so its report is written as on any other path out.
    echo "FAIL SIG$signal: the report is not one of box #1 right and #2 interrupted:"; cat "$junit"
    failures=$((failures + 1))
  elif [ "$signal" != INT ] && [ "$status" -ne "$(ended_by "$signal")" ]; then
    echo "FAIL SIG$signal: status $status, expected that of an end by the signal"; cat "$err"
    failures=$((failures + 1))
  fi
done
# Through scripts/check-wine, as a platform's CI runs it: stopped, it is a hard error whatever
# status Wine gives the reader, whether the signal comes to the script, to its process group (as
# from a CI's job control) or to the reader's own process.
# Its lines' label is the prefix's arch under x86 Wine, and arm64 under an arm64 machine's.
run=$WINEARCH
[ "$(uname -m)" = aarch64 ] && run=arm64
for target in script group reader; do
  token="token-$$-check-wine-$target"
  out="$work/check-wine-$target.out" err="$work/check-wine-$target.err"
  VERDICT_READER=$reader "$(dirname "$0")/../../scripts/check-wine" "$fake" hang "$token" </dev/null >"$out" 2>"$err" &
  pid=$!
  # As long as a fresh prefix takes, under an emulated machine's Wine too, and no longer than the
  # script lives.
  deadline=$((SECONDS + 600))
  until grep -q "^$run: #1" "$out" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  case $target in
    script) kill -s TERM "$pid" ;;
    group) kill -s TERM -- "-$pid" ;;
    reader) kill -s TERM "$(pgrep -f -- "$reader_pattern.*$token")" ;;
  esac
  wait "$pid"
  status=$?
  deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  case $target in
    reader) said="^protection-test-wine: $run: the reader was ended from outside before it gave its status" ;;
    *) said='^protection-test-wine: interrupted by SIGTERM' ;;
  esac
  if [ "$status" -ne 99 ] || ! grep -q "$said" "$err" || pgrep -f -- "$token" >/dev/null; then
    echo "FAIL check-wine, SIGTERM to the $target: status $status"; cat "$err"; pgrep -a -f -- "$token"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
done
echo "$((6 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
