#!/usr/bin/env bash
# The built program with no display and stdin not a terminal: exactly the two verdict lines on
# stderr, nothing on stdout, exit status 0, whatever the command line.
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#1: It'"'"'s right! (information)\n#2: It'"'"'s right! (information)\n' >"$work/expected"

failures=0
run() {
  env -u DISPLAY "$program" "$@" </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/out" ] || ! cmp -s "$work/err" "$work/expected"; then
    echo "FAIL with $# argument(s): status $status"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    failures=$((failures + 1))
  fi
}

run
run ""
run "" ""
run --help
run /? -v --version
run "one word with spaces" two
run $'\xe9\xff\x01' $'tab\there' $'new\nline'
run $(seq 1 2000)
echo "$((8 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
