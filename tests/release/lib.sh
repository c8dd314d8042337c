# shellcheck shell=bash
# Shared by the release checks: how a failure is reported, and how a run is compared whole.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# usage: run_check NAME STATUS STDOUT-FILE STDERR-FILE COMMAND [ARGUMENT...]
# Runs COMMAND with stdin not a terminal; its status and both outputs must be exactly these. A line
# of stderr that the system writes, not the program, is left out when it is named in foreign_lines
# (whole lines, one extended regular expression).
foreign_lines=

# What the Wine command left in /tmp: the entries of its own (its work folder) and of Wine's (the
# server's folders) that were not there before it; other programs may use /tmp meanwhile. (TMPDIR
# cannot stand in for /tmp: the command runs Wine without it, so Wine's folders are in /tmp.) Only
# this user's: another user's Wine, on the same machine at the same time, makes folders of the
# same names.
tmp_entries() {
  find /tmp -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%f\n' | grep -E '^(\.?wine-|protection-test-wine\.)' |
    LC_ALL=C sort
}
left_in_tmp() { # BEFORE-FILE
  tmp_entries | LC_ALL=C comm -13 "$1" - | tr '\n' ' '
}
run_check() {
  local name=$1 expected_status=$2 expected_out=$3 expected_err=$4
  shift 4
  local out err status
  out=$(mktemp) err=$(mktemp)
  "$@" </dev/null >"$out" 2>"$err"
  status=$?
  if [ -n "$foreign_lines" ]; then
    grep -v -x -E "$foreign_lines" "$err" >"$err.own"
    mv "$err.own" "$err"
  fi
  if [ "$status" -ne "$expected_status" ] || ! cmp -s "$out" "$expected_out" || ! cmp -s "$err" "$expected_err"; then
    fail "$name: status $status, expected $expected_status"
    echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
  fi
  rm -f "$out" "$err"
}
