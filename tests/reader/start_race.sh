#!/usr/bin/env bash
# usage: start_race.sh READER FAKE
# The reader killed between a fork and the parent-death signal that the new process sets after it:
# strace holds that process at a system call that comes before the signal is set, while its parent
# is killed; then strace goes, and lets it on. It must see that its parent is gone, and not run the
# program. Held so are the program's process, at its first dup2, whose parent is the worker, and
# the worker, at its first prctl, whose parent is the process that the reader was started as. And a
# stop that comes at each of those points.
# EMULATOR, when set, is put in front of the reader and of the fake.
set -u
reader=$1 fake=$2
read -r -a emulator <<<"${EMULATOR:-}"
if [ ${#emulator[@]} -ne 0 ]; then
  echo "skipped: strace would hold qemu-user's own system calls, not the program's"
  exit 0
fi
work=$(mktemp -d)
token="token-$$-race"
trap 'pkill -KILL -f -- "$token"; rm -rf "$work"' EXIT
program=$(readlink -f "$fake")
failures=0

# Whether a process of this run is the program.
program_runs() {
  local pid
  for pid in $(pgrep -f -- "$token"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && return 0
  done
  return 1
}

# race NAME CALL [LINE]: holds the first process that makes CALL there, and kills its parent;
# LINE, when given, is the whole of stderr afterwards.
race() {
  local name=$1 call=$2 line=${3-}
  rm -f "$work/trace"
  strace -f -qq -o "$work/trace" -e trace="$call" -e inject="$call":delay_enter=600s:when=1 \
    "$reader" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
  local tracer=$!
  # A person would wait until strace shows the process held there.
  local deadline=$((SECONDS + 60))
  until grep -q "$call(" "$work/trace" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  local held parent
  held=$(grep -m 1 -F "$call(" "$work/trace" | cut -d ' ' -f 1)
  if [ -z "$held" ]; then
    echo "FAIL $name: strace never held a process at $call"
    failures=$((failures + 1))
    kill -KILL "$tracer"
    return
  fi
  parent=$(ps -o ppid= -p "$held" | tr -d ' ')
  kill -KILL "$parent"
  until [ "$(ps -o ppid= -p "$held" | tr -d ' ')" != "$parent" ]; do sleep 0.1; done
  # Without its tracer, the process goes on from where it was held.
  kill -KILL "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  until [ ! -e "/proc/$held" ] || [ "$(ps -o stat= -p "$held" | cut -c 1)" = Z ] || program_runs ||
    [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  if program_runs || { [ -e "/proc/$held" ] && [ "$(ps -o stat= -p "$held" | cut -c 1)" != Z ]; }; then
    echo "FAIL $name: the process held at $call went on after its parent was killed: $(ps -o pid=,ppid=,args= -p "$held")"
    pgrep -a -f -- "$token"
    failures=$((failures + 1))
  elif [ $# -ge 3 ] && [ "$(cat "$work/err")" != "$line" ]; then
    echo "FAIL $name: stderr is not: $line"; cat "$work/err"
    failures=$((failures + 1))
  fi
  pkill -KILL -f -- "$token"
}

# stop_race NAME CALL: holds the first process that makes CALL there, sends SIGTERM to the process
# that the reader was started as, and lets the held one on: the run is stopped, as a 99 that says
# so, in the status file too, and nothing of the program's is left.
stop_race() {
  local name=$1 call=$2
  rm -f "$work/trace" "$work/status"
  strace -f -qq -o "$work/trace" -e trace="$call" -e inject="$call":delay_enter=600s:when=1 \
    env VERDICT_READER_STATUS_FILE="$work/status" "$reader" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
  local tracer=$!
  local deadline=$((SECONDS + 60))
  until grep -q "$call(" "$work/trace" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  local held starter
  held=$(grep -m 1 -F "$call(" "$work/trace" | cut -d ' ' -f 1)
  if [ -z "$held" ]; then
    echo "FAIL $name: strace never held a process at $call"
    failures=$((failures + 1))
    kill -KILL "$tracer"
    return
  fi
  # The process that the reader was started as is strace's own child.
  starter=$(pgrep -P "$tracer" | head -n 1)
  kill -TERM "$starter"
  kill -KILL "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  until { [ -s "$work/status" ] && ! pgrep -f -- "$token" >/dev/null; } || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  if [ "$(cat "$work/status" 2>/dev/null)" != 99 ] ||
    [ "$(cat "$work/err")" != "verdict_reader: interrupted by SIGTERM; the program was ended" ]; then
    echo "FAIL $name: the status file says '$(cat "$work/status" 2>/dev/null)', and stderr:"; cat "$work/err"
    failures=$((failures + 1))
  elif pgrep -f -- "$token" >/dev/null; then
    echo "FAIL $name: left running:"; pgrep -a -f -- "$token"
    failures=$((failures + 1))
  fi
  pkill -KILL -f -- "$token"
}

# dup2 is a system call of its own on x86, POWER and s390x, but the C library makes it dup3 on
# ARM64 and RISC-V, which have none (ARM64's strace still knows dup2, of its 32-bit side).
case $(uname -m) in
  aarch64 | riscv64) dup=dup3 ;;
  *) dup=dup2 ;;
esac
race program "$dup"
# The worker says why it starts nothing: a worker that went on would end the program it started,
# and say that instead.
race worker prctl "verdict_reader: its own process was gone before the program started"

# A stop that was pending when the reader started, while its first process is held before it
# takes its signals (2 s at its first rt_sigtimedwait), long enough for a worker, once started,
# to run the whole of a sound run: the stop must still be the run's end. LeakSanitizer cannot work
# under strace, and says so.
rm -f "$work/status"
strace -f -qq -o /dev/null -e trace=rt_sigtimedwait -e inject=rt_sigtimedwait:delay_enter=2s:when=1 \
  /usr/bin/python3 "$(dirname "$0")/hostile.py" pending:TERM -- \
  /usr/bin/env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" VERDICT_READER_STATUS_FILE="$work/status" \
  "$reader" "$fake" sound "$token" </dev/null >"$work/out" 2>"$work/err"
# strace's own status and words vary with its version: the status file and the reader's line tell.
if [ "$(cat "$work/status" 2>/dev/null)" != 99 ] ||
  [ "$(grep -v '^strace: ' "$work/err")" != "verdict_reader: interrupted by SIGTERM; the program was ended" ]; then
  echo "FAIL stop_pending_at_start: the status file says '$(cat "$work/status" 2>/dev/null)', and stderr:"
  cat "$work/err"
  failures=$((failures + 1))
fi

# A stop while the worker is made (the fork is clone to the kernel), as it starts, and as the
# program's process starts.
stop_race stop_at_fork clone
stop_race stop_at_worker prctl
stop_race stop_at_program "$dup"

echo "$((6 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
