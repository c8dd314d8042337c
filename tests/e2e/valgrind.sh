#!/usr/bin/env bash
# usage: valgrind.sh PROGRAM SUPPRESSIONS
# The headless run under Memcheck: the two right verdicts, exit status 0, no leak, and no error
# but the one intended invalid write, the guarded store into the reserved-only page.
set -u
program=$1
# What a sound platform shows, headless: both verdicts right.
expected=$(dirname "$0")/sound_platform.txt
suppressions=$2
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed"
  [ -n "${PROTECTION_TEST_NO_SKIP:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

env -u DISPLAY valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
  --suppressions="$suppressions" -s --log-file="$work/log" "$program" </dev/null >"$work/out" 2>"$work/err"
status=$?

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$work/err" "$expected" || fail "verdicts: $(cat "$work/err")"
[ -s "$work/out" ] && fail "wrote to stdout"
grep -q 'ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 1 from 1)' "$work/log" ||
  fail "not exactly the one intended error: $(grep 'ERROR SUMMARY' "$work/log")"
grep -q 'All heap blocks were freed' "$work/log" || fail "something leaked"
[ "$failures" -eq 0 ] || cat "$work/log"
echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
