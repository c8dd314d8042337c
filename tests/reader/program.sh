#!/usr/bin/env bash
# usage: program.sh READER REFUSED
# The Linux reader against the real program: the one beside it, by default, even with a display
# named (the reader takes it away), and the same program on a platform that refuses the commit.
set -u
reader=$1 refused=$2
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
check default 0 "$sound" "" "$reader"
check display_named 0 "$sound" "" env DISPLAY=:12345 "$reader" --timeout 30
check refused_commit 1 $'#1: It\'s wrong! (error)\n#2: It\'s right! (information)' "verdict_reader: wrong: #1" \
  "$reader" "$refused"
[ "$failures" -eq 0 ] && echo "3 passed"
[ "$failures" -eq 0 ]
