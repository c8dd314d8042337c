#!/usr/bin/env bash
# usage: interrupt.sh READER FAKE
# The reader stopped by a signal while the program hangs after box #1, sent to the reader alone and
# to its whole process group (as a CI that cancels a job, `timeout -s KILL` or Ctrl+\ sends it).
# Each signal that asks it to stop ends the program and the daemon that the program started, is
# named in the one line on stderr, and gives 99; its JUnit report is written all the same, with
# box #1 judged and #2 an error. A signal that keeps its default ends the process that was started
# with that signal's status once the reports are written; SIGKILL ends it at once, and the worker
# then writes the reports as a 99 and ends the rest. EMULATOR, when set, is put in front of the reader and of the fake.
set -u
reader=$1 fake=$2
read -r -a emulator <<<"${EMULATOR:-}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Job control: each job is a process group of its own, and does not start with SIGINT ignored.
set -m
# A reader that dies of SIGSEGV here, as it should, leaves no core.
ulimit -c 0
failures=0 runs=0

# stop SIGNAL TARGET STATUS LINE: TARGET is "reader" (its process) or "group" (its process group);
# STATUS the status that the process that was started gives; LINE the reports' diagnosis.
stop() {
  local signal=$1 target=$2 expected=$3 line=$4
  runs=$((runs + 1))
  local token="token-$$-$runs" out="$work/$runs.out" err="$work/$runs.err" junit="$work/$runs.xml"
  local status_file="$work/$runs.status"
  VERDICT_READER_STATUS_FILE=$status_file "${emulator[@]}" "$reader" --junit "$junit" "${emulator[@]}" "$fake" hang "$token" \
    </dev/null >"$out" 2>"$err" &
  local pid=$!
  # A person would wait until the first box is up.
  local deadline=$((SECONDS + 60))
  until grep -q '^#1' "$out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  if [ "$target" = group ]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
  wait "$pid"
  local status=$?
  # Where the process that was started is gone first, its worker writes the status file last.
  deadline=$((SECONDS + 30))
  until { [ -s "$status_file" ] && ! pgrep -f -- "$token" >/dev/null; } || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  local problem=""
  if [ "$status" -ne "$expected" ]; then
    problem="status $status, expected $expected"
  elif pgrep -f -- "$token" >/dev/null; then
    problem="left running: $(pgrep -a -f -- "$token")"
  elif [ "$(cat "$err")" != "verdict_reader: $line" ]; then
    problem="stderr is not: verdict_reader: $line"
  elif [ "$(cat "$status_file")" != 99 ]; then
    problem="the status file says '$(cat "$status_file")'"
  elif ! xmllint --noout "$junit" || [ "$(/usr/bin/python3 "$here/junit_counts.py" "$junit" 2>&1)" != "2 0 1 0" ] ||
    ! grep -qF "<error message=\"$line\"/>" "$junit"; then
    problem="the report is not one of box #1 right and #2 interrupted: $(cat "$junit")"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL SIG$signal to the $target: $problem"
    echo "--- stderr"; cat "$err"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
}

for signal in INT TERM HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU IO PWR SYS; do
  stop "$signal" reader 99 "interrupted by SIG$signal; the program was ended"
  stop "$signal" group 99 "interrupted by SIG$signal; the program was ended"
done
stop KILL group 137 "interrupted as its own process was killed by SIGKILL; the program was ended"
# A fault signal and a real-time one keep their default action, once the reports are written.
if [ ${#emulator[@]} -ne 0 ]; then
  echo "skipped the signals that keep their default: qemu-user gives its guest other real-time signals, and says when it dies of one"
else
  stop SEGV group 139 "interrupted by SIGSEGV; the program was ended"
  stop RTMIN+3 group $((128 + $(kill -l RTMIN+3))) "interrupted by SIGRTMIN+3; the program was ended"
  stop RTMIN+3 reader $((128 + $(kill -l RTMIN+3))) "interrupted by SIGRTMIN+3; the program was ended"
fi

# At a terminal with tostop set, as a person runs it: the worker, in a group of its own, still writes
# there, and Ctrl+C and Ctrl+\ stop the run, which the terminal sends to the foreground group alone.
# terminal NAME KEY STATUS LAST: LAST is the last line that the reader writes there.
terminal() {
  local name=$1 key=$2 expected=$3 last=$4
  runs=$((runs + 1))
  local token="token-$$-$runs" shown
  shown=$(/usr/bin/python3 "$here/terminal.py" "$key" -- "${emulator[@]}" "$reader" "${emulator[@]}" "$fake" "$name" "$token" | tr -d '\r')
  local deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  # The terminal echoes the key that was typed, as ^C or ^\, before what comes after it; gVisor's
  # echoes the control byte itself (docs/platforms.md).
  if [ "$(tail -n 1 <<<"$shown")" != "status $expected" ] ||
    [ "$(tail -n 2 <<<"$shown" | head -n 1 | sed 's/^\(\^.\|[[:cntrl:]]\)//')" != "$last" ] ||
    pgrep -f -- "$token" >/dev/null; then
    echo "FAIL terminal $name $key: expected '$last' and status $expected; the terminal showed:"; echo "$shown"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
}
terminal sound none 0 "#2: It's right! (information)"
terminal hang intr 99 "verdict_reader: interrupted by SIGINT; the program was ended"
terminal hang quit 99 "verdict_reader: interrupted by SIGQUIT; the program was ended"

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
