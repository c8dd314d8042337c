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
# shellcheck source=lib.sh
. "$here/lib.sh"
# One case runs the reader as nobody, who must reach what it runs and write its reports here.
folder=$(reachable_folder) || exit 1
trap 'rm -rf "$folder"' EXIT
mkdir -m 777 "$folder/shared"
work=$folder/shared
failures=0 runs=0

# kill_one NAME WHICH LINE [SETTING...]: WHICH is "reader" or "worker"; LINE an extended regular
# expression for the whole of stderr, one line. With `program` set, that runs in place of the fake.
program=()
kill_one() {
  local name=$1 which=$2 line=$3
  shift 3
  runs=$((runs + 1))
  local token="token-$$-$runs" out="$work/$runs.out" err="$work/$runs.err" junit="$work/$runs.xml" status="$work/$runs.status"
  local words=("${emulator[@]}" "$fake" hang "$token")
  [ ${#program[@]} -eq 0 ] || words=("${program[@]}" "$token")
  VERDICT_READER_STATUS_FILE=$status /usr/bin/python3 "$here/hostile.py" default:INT default:QUIT "$@" -- \
    "${emulator[@]}" "$reader" --junit "$junit" "${words[@]}" </dev/null >"$out" 2>"$err" &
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
  elif [ "$(wc -l <"$err")" -ne 1 ] || ! grep -Eqx -- "$line" "$err"; then
    problem="stderr is not: $line"
  elif [ "$(cat "$status" 2>/dev/null)" != 99 ]; then
    problem="the status file says '$(cat "$status" 2>/dev/null)'"
  elif ! counts=$(/usr/bin/python3 "$here/junit_counts.py" "$junit" 2>&1) || [ "$counts" != "2 0 1 0" ]; then
    # Check #1 was judged before the kill, whichever process writes the report.
    problem="the JUnit report is not of box #1 right and #2 an error: $counts"
  elif ! grep -qF '<system-out>#1: It&apos;s right! (information)</system-out>' "$junit"; then
    problem="the JUnit report does not keep box #1's line"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
    pkill -KILL -f -- "$token"
    failures=$((failures + 1))
  fi
}

gone="verdict_reader: interrupted as its own process was killed by SIGKILL; the program was ended"
# Once the worker is gone, nothing of the reader's can find what left the program's group and
# dropped the mark in its environment, and the line says so.
unseen="what left the program's process group and dropped its mark cannot be found to be ended, as the worker is gone"
kill_one reader reader "$gone"
kill_one reader_term_ignored reader "$gone" ignore:TERM
kill_one worker worker "verdict_reader: its worker died of signal 9; $unseen"
kill_one worker_term_ignored worker "verdict_reader: its worker died of signal 9; $unseen" ignore:TERM

# A set-user-ID program runs as its owner (a kernel's no_new_privs is 0 unless asked for); where it
# runs as its caller (gVisor's no_new_privs is 1), the member cannot be made root's, and the cases that rest on it skip where
# the run's skips are read against the platform's list (PROTECTION_TEST_FAULTS_LISTED) or anything
# may skip, and fail elsewhere (as FaultMaySkip() in tests/posix/platform_probes.h).
setuid_fault() {
  [ "$(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/rootpriv" --reuid=0 id -u 2>/dev/null)" = 0 ] && return 1
  echo "a set-user-ID program runs as its caller, not as its owner, root"
}

# What the process that remains cannot end, it names: a member of the program's group that a
# setuid-root copy of setpriv made root's alone, while the reader runs as nobody.
if [ "$(id -u)" -ne 0 ] || [ ${#emulator[@]} -ne 0 ]; then
  echo "skipped worker_unkillable_member: needs root, and no emulator"
else
  # Nobody runs copies of the reader and the fake, as the build's own may be out of its reach.
  install -m 755 "$reader" "$work/verdict_reader"
  install -m 755 "$fake" "$work/fake_program"
  cp "$(command -v setpriv)" "$work/rootpriv"
  chmod 4755 "$work/rootpriv"
  if found=$(setuid_fault); then
    if [ -n "${PROTECTION_TEST_FAULTS_LISTED:-}" ] || [ -z "${PROTECTION_TEST_NO_SKIP:-}" ]; then
      echo "skipped worker_unkillable_member: $found"
    else
      echo "FAIL worker_unkillable_member: $found"
      runs=$((runs + 1)) failures=$((failures + 1))
    fi
  else
    sleeper=$((100000 + $$))
    program=(/bin/sh -c '"$1" --reuid=0 sleep "$2" & exec "$3" hang "$4"' sh "$work/rootpriv" "$sleeper" "$work/fake_program")
    reader=$work/verdict_reader kill_one worker_unkillable_member worker \
      "verdict_reader: its worker died of signal 9; process [0-9]+ cannot be ended \(Operation not permitted\), $unseen" uid:65534
    pkill -KILL -x -f -- "sleep $sleeper"
  fi
fi

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
