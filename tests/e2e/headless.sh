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
check
check ""
check "" "" ""
check --help "/?" -v --version
check "one word with spaces" two
check "$(head -c 100000 /dev/zero | tr '\0' x)"
check "$(head -c 100000 /dev/zero | tr '\0' x)" "$(head -c 100000 /dev/zero | tr '\0' y)"
high=$(for byte in $(seq 128 255); do printf "\\$(printf %03o "$byte")"; done)
check "$high" $'tab\there' $'new\nline' $'\x01\x02\x1b[31m'
check $(seq 1 5000)
words=()
for length in $(seq 0 300); do words+=("$(head -c "$length" /dev/zero | tr '\0' 'w')"); done
check "${words[@]}"
echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
