#!/usr/bin/env bash
# The built program with no display and stdin not a terminal: exactly the two verdict lines on
# stderr, nothing on stdout, exit status 0, whatever the command line.
# usage: headless.sh [EMULATOR...] PROGRAM
set -u
program=("$@")
# What a sound platform shows, headless: both verdicts right.
expected=$(dirname "$0")/sound_platform.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
run() {
  env -u DISPLAY "${program[@]}" "$@" </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/out" ] || ! cmp -s "$work/err" "$expected"; then
    echo "FAIL with $# argument(s): status $status"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    failures=$((failures + 1))
  fi
}

# Generated argument vectors: none, empty words, long words, bytes that are not ASCII, many words.
runs=0
check() {
  run "$@"
  runs=$((runs + 1))
}
# Each word is made by the shell itself: under an emulator every process that a test starts
# costs a good part of a second.
repeated() { # repeated CHAR LENGTH: CHAR LENGTH times, in $word
  word=$1
  while [ "${#word}" -lt "$2" ]; do word+=$word; done
  word=${word:0:$2}
}
check
check ""
check "" "" ""
check --help "/?" -v --version
check "one word with spaces" two
repeated x 100000
long_x=$word
repeated y 100000
check "$long_x"
check "$long_x" "$word"
high=
for byte in {128..255}; do
  printf -v octal '%03o' "$byte"
  printf -v char "\\$octal"
  high+=$char
done
check "$high" $'tab\there' $'new\nline' $'\x01\x02\x1b[31m'
check {1..5000}
words=()
for length in {0..300}; do
  repeated w "$length"
  words+=("$word")
done
check "${words[@]}"
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
