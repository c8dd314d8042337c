#!/usr/bin/env bash
# usage: program.sh READER REFUSED
# The Linux reader against the real program: the one beside it, by default, even with a display
# named (the reader takes it away), and the same program on a platform that refuses the commit.
# EMULATOR, when set, is put in front of the reader and of each program that it starts.
set -u
reader=$1 refused=$2
read -r -a emulator <<<"${EMULATOR:-}"
program=$(dirname "$reader")/protection_test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {
  local name=$1 status=$2 stdout=$3 stderr=$4
  shift 4
  "$@" </dev/null >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$status" ] || [ "$(cat "$work/out")" != "$stdout" ] || [ "$(cat "$work/err")" != "$stderr" ]; then
    echo "FAIL $name: status $got, expected $status"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    failures=$((failures + 1))
  fi
}

sound=$(cat "$(dirname "$0")/../e2e/sound_platform.txt")
if [ ${#emulator[@]} -eq 0 ]; then
  check default 0 "$sound" "" "$reader"
else
  # The reader starts its default program itself, and no binfmt_misc puts the emulator in front.
  echo "skipped default: the default program cannot be started through an emulator"
  check named 0 "$sound" "" "${emulator[@]}" "$reader" "${emulator[@]}" "$program"
fi
check display_named 0 "$sound" "" env DISPLAY=:12345 "${emulator[@]}" "$reader" --timeout 30 "${emulator[@]}" "$program"
check refused_commit 1 $'#1: It\'s wrong! (error)\n#2: It\'s right! (information)' "verdict_reader: wrong: #1" \
  "${emulator[@]}" "$reader" "${emulator[@]}" "$refused"
[ "$failures" -eq 0 ] && echo "3 passed"
[ "$failures" -eq 0 ]
