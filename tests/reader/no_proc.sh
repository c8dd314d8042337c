#!/usr/bin/env bash
# usage: no_proc.sh READER FAKE
# The reader where /proc cannot be read (an empty tmpfs over it, in a mount namespace of its own):
# it returns by its deadline, names what it cannot end in its one line, and still ends the
# program's group. Needs root for the namespace; skips (77) without, unless PROTECTION_TEST_NO_SKIP
# is set, as it is in CI. EMULATOR, when set, is put in front of the reader and of the fake.
set -u
reader=$1 fake=$2
read -r -a emulator <<<"${EMULATOR:-}"
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
skip() {
  echo "skipped: $1"
  [ -n "${PROTECTION_TEST_NO_SKIP:-}" ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a mount namespace needs root"
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
# Both need /proc to start at all: ASan for its maps, qemu-user for its own.
[ ${#emulator[@]} -eq 0 ] || { echo "skipped: qemu-user cannot start without /proc"; exit 0; }
if nm -D "$reader" 2>/dev/null | grep -q __asan_init; then echo "skipped: ASan cannot start without /proc"; exit 0; fi
# One case runs the reader as nobody, who must reach what it runs.
work=$(reachable_folder) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0 runs=0

right1="#1: It's right! (information)"
right2="#2: It's right! (information)"
unfindable="what the program left running cannot be found to be ended: /proc cannot be read"

# expect NAME STATUS STDOUT STDERR [ARGUMENT...]: the fake is run with the case NAME; of what it
# started, only its daemon may be left, which is in a session of its own, outside the group.
expect() {
  local name=$1 status=$2 stdout=$3 stderr=$4
  shift 4
  runs=$((runs + 1))
  local token="token-$$-$runs"
  timeout -k 5 60 unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh \
    "$reader" "$@" "$fake" "$name" "$token" </dev/null >"$work/out" 2>"$work/err"
  local got=$? left
  left=$(pgrep -s 0 -f -- "$token")
  if [ "$got" -ne "$status" ] || [ "$(cat "$work/out")" != "$stdout" ] || [ "$(cat "$work/err")" != "$stderr" ] ||
    [ -n "$left" ]; then
    echo "FAIL $name: status $got, expected $status"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    echo "--- expected"; echo "$stdout"; echo "$stderr"
    [ -z "$left" ] || { echo "--- left running in this session"; ps -o pid=,pgid=,args= -p "${left//$'\n'/,}"; }
    failures=$((failures + 1))
  fi
  pkill -KILL -f -- "$token"
}

expect sound 0 "$right1"$'\n'"$right2" ""
expect daemon_then_sound 99 "$right1"$'\n'"$right2" "verdict_reader: $unfindable"
expect hang 99 "$right1" "verdict_reader: no box 2 within 5 s; expected two boxes; $unfindable" --timeout 5

# A member of the program's group that the reader may not end: a sleeper that a setuid-root copy of
# setpriv makes root's alone, started by a program that then hangs, while the reader runs as nobody.
# Without /proc it cannot be named, only waited for, 5 s at most: then the run is a 99 that says so.
# So it is where the worker is killed once box #1 is up, and the process that remains must say it.
# Nobody runs copies of the reader and the fake, as the build's own may be out of its reach.
install -m 755 "$reader" "$work/verdict_reader"
install -m 755 "$fake" "$work/fake_program"
cp "$(command -v setpriv)" "$work/rootpriv"
chmod 4755 "$work/rootpriv"
sleeper=$((100000 + $$))
# A set-user-ID program runs as its owner (a kernel's no_new_privs is 0 unless asked for); where it
# runs as its caller (gVisor's no_new_privs is 1), the member cannot be made root's, and the cases that rest on it skip where
# the run's skips are read against the platform's list (PROTECTION_TEST_FAULTS_LISTED) or anything
# may skip, and fail elsewhere (as FaultMaySkip() in tests/posix/platform_probes.h).
setuid_fault() {
  [ "$(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/rootpriv" --reuid=0 id -u 2>/dev/null)" = 0 ] && return 1
  echo "a set-user-ID program runs as its caller, not as its owner, root"
}
# unkillable NAME TIMEOUT KILL STDERR: KILL "yes" kills the worker once box #1 is up.
unkillable() {
  local name=$1 seconds=$2 kill_worker=$3 stderr=$4
  runs=$((runs + 1))
  token="token-$$-$runs"
  timeout -k 5 60 unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$work/verdict_reader" --timeout "$seconds" \
    /bin/sh -c '"$1" --reuid=0 sleep "$2" & exec "$3" hang "$4"' sh "$work/rootpriv" "$sleeper" "$work/fake_program" "$token" \
    </dev/null >"$work/out" 2>"$work/err" &
  local runner=$! starter="" worker="" deadline=$((SECONDS + 60))
  if [ -n "$kill_worker" ]; then
    # A person would wait until the first box is up. The reader's first process is the child of
    # timeout, which unshare, sh and setpriv each exec'd in turn.
    until { grep -q '^#1' "$work/out" 2>/dev/null && starter=$(pgrep -P "$runner" | head -n 1) && [ -n "$starter" ] &&
      worker=$(pgrep -P "$starter" | head -n 1) && [ -n "$worker" ]; } || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
    [ -n "$worker" ] && kill -KILL "$worker"
  fi
  wait "$runner"
  local got=$?
  if [ "$got" -ne 99 ] || [ "$(cat "$work/out")" != "$right1" ] || [ "$(cat "$work/err")" != "$stderr" ]; then
    echo "FAIL $name: status $got, expected 99"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- expected"; echo "$stderr"
    failures=$((failures + 1))
  fi
  pkill -KILL -x -f -- "sleep $sleeper"
  pkill -KILL -f -- "$token"
}
unended="the program's process group did not end within 5 s, $unfindable"
if found=$(setuid_fault); then
  if [ -n "${PROTECTION_TEST_FAULTS_LISTED:-}" ] || [ -z "${PROTECTION_TEST_NO_SKIP:-}" ]; then
    echo "skipped unkillable, unkillable_worker_killed: $found"
  else
    echo "FAIL unkillable, unkillable_worker_killed: $found"
    runs=$((runs + 1)) failures=$((failures + 1))
  fi
else
  unkillable unkillable 3 "" "verdict_reader: no box 2 within 3 s; expected two boxes; $unended"
  unkillable unkillable_worker_killed 30 yes "verdict_reader: its worker died of signal 9; $unended"
fi

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
