#!/usr/bin/env bash
# usage: killed.sh READER FAKE
# Each of the reader's two processes killed outright (SIGKILL) while the fake hangs after box #1,
# having started a child in its group and a daemon outside it. The process that remains ends them
# all and says so on stderr; the status file and the JUnit report are a 99. The process that the
# reader was started as is killed both with SIGTERM at its default and inherited ignored, since the
# worker must learn of its parent's death either way. EMULATOR, when set, goes before both.
set -u
reader=$1 fake=$2
read -r -a emulator <<<"${EMULATOR:-}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 runs=0

# kill_one NAME WHICH LINE [SETTING...]: WHICH is "reader" or "worker"; LINE the whole of stderr.
kill_one() {
  local name=$1 which=$2 line=$3
  shift 3
  runs=$((runs + 1))
  local token="token-$$-$runs" out="$work/$runs.out" err="$work/$runs.err" junit="$work/$runs.xml" status="$work/$runs.status"
  VERDICT_READER_STATUS_FILE=$status /usr/bin/python3 "$here/hostile.py" default:INT default:QUIT "$@" -- \
    "${emulator[@]}" "$reader" --junit "$junit" "${emulator[@]}" "$fake" hang "$token" </dev/null >"$out" 2>"$err" &
  local starter=$! worker="" deadline=$((SECONDS + 60))
  # A person would wait until the first box is up.
  until grep -q '^#1' "$out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  worker=$(pgrep -P "$starter" | head -n 1)
  local problem=""
  if [ -z "$worker" ]; then
    problem="no worker found"
  elif [ "$which" = reader ]; then
    kill -KILL "$starter"
    wait "$starter" 2>/dev/null
    # The worker is nobody's child of ours now: it is done once it is gone or a zombie.
    while [ -e "/proc/$worker" ] && [ "$(ps -o stat= -p "$worker" | cut -c 1)" != Z ] && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.1
    done
  else
    kill -KILL "$worker"
    wait "$starter"
    local got=$?
    [ "$got" -eq 99 ] || problem="status $got, expected 99"
  fi
  local left
  left=$(pgrep -f -- "$token")
  if [ -n "$left" ]; then
    problem="left running: $(ps -o pid=,pgid=,args= -p "${left//$'\n'/,}")"
  elif [ "$(cat "$err")" != "$line" ]; then
    problem="stderr is not: $line"
  elif [ "$(cat "$status" 2>/dev/null)" != 99 ]; then
    problem="the status file says '$(cat "$status" 2>/dev/null)'"
  elif ! counts=$(/usr/bin/python3 "$here/junit_counts.py" "$junit" 2>&1) || [ "${counts#2 0 }" = "$counts" ] ||
    [ "${counts% 0}" = "$counts" ] || [ "$counts" = "2 0 0 0" ]; then
    problem="the JUnit report is not of a 99: $counts"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
}

kill_one reader reader "verdict_reader: interrupted; the program was ended"
kill_one reader_term_ignored reader "verdict_reader: interrupted; the program was ended" ignore:TERM
kill_one worker worker "verdict_reader: its worker died of signal 9"
kill_one worker_term_ignored worker "verdict_reader: its worker died of signal 9" ignore:TERM

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
