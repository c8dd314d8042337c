#!/usr/bin/env bash
# usage: start_race.sh READER FAKE
# The reader killed between its fork and the program's parent-death signal: strace holds the
# program's process at its first dup2, which comes before it, while the reader is killed; then
# strace goes, and lets it on. It must see that its parent is gone, and not run the program.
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

# dup2 is a system call of its own on x86, but the C library makes it dup3 on ARM64, which has none.
case $(uname -m) in
  aarch64) dup=dup3 ;;
  *) dup=dup2 ;;
esac
strace -f -qq -o "$work/trace" -e trace=$dup -e inject=$dup:delay_enter=600s:when=1 \
  "$reader" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
tracer=$!
# A person would wait until strace shows the program's process held there.
deadline=$((SECONDS + 60))
until grep -q "$dup(" "$work/trace" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
held=$(grep -m 1 -F "$dup(" "$work/trace" | cut -d ' ' -f 1)
if [ -z "$held" ]; then echo "FAIL: strace never held the program's process"; exit 1; fi
parent=$(ps -o ppid= -p "$held" | tr -d ' ')
kill -KILL "$parent"
until [ "$(ps -o ppid= -p "$held" | tr -d ' ')" != "$parent" ]; do sleep 0.1; done
# Without its tracer, the process goes on from where it was held.
kill -KILL "$tracer" 2>/dev/null
wait "$tracer" 2>/dev/null
program=$(readlink -f "$fake")
until [ ! -e "/proc/$held" ] || [ "$(ps -o stat= -p "$held")" = Z ] ||
  [ "$(readlink "/proc/$held/exe" 2>/dev/null)" = "$program" ]; do sleep 0.1; done
if [ "$(readlink "/proc/$held/exe" 2>/dev/null)" = "$program" ]; then
  echo "FAIL: the program ran after the reader was killed: $(ps -o pid=,ppid=,args= -p "$held")"
  exit 1
fi
echo "1 passed"
