#!/usr/bin/env bash
# usage: runs.sh REPORT_RUNS [EMULATOR...]
# The report of several runs, as the reader's writer gives it (tests/reader/report_runs.cpp): its
# TAP byte for byte and through a strict prove, its JUnit file through xmllint and junitparser.
set -u
driver=$1
shift
emulator=("$@")
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0 runs=0
fail() {
  echo "FAIL $name: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  [ -f "$work/report.xml" ] && { echo "--- report"; cat "$work/report.xml"; }
  failures=$((failures + 1))
}

# runs NAME PROVE COUNTS TAP: PROVE is prove's summary (FAIL, or BAIL for a bail-out), COUNTS the
# JUnit file's tests, failures, errors and skipped over all its suites, TAP the whole of stdout.
runs() {
  name=$1 prove_result=$2 counts=$3 tap=$4
  runs=$((runs + 1))
  rm -f "$work/report.xml"
  if ! "${emulator[@]}" "$driver" "$name" "$work/report.xml" >"$work/out" 2>"$work/err"; then
    fail "the driver failed"
    return
  fi
  if [ "$(cat "$work/out")" != "$tap" ]; then
    fail "stdout differs; expected:"$'\n'"$tap"
    return
  fi
  # Strict, every line must be TAP's: a reason that held a newline would make one that is not.
  sed '1a pragma +strict' "$work/out" >"$work/strict"
  prove -e cat "$work/strict" >"$work/prove" 2>&1
  local summary
  case $(cat "$work/prove") in
    *"Unknown TAP token"*) summary=unparsed ;;
    *"Bailout called"*) summary=BAIL ;;
    *"Result: PASS"*) summary=PASS ;;
    *"Result: FAIL"*) summary=FAIL ;;
    *) summary=unreadable ;;
  esac
  if [ "$summary" != "$prove_result" ]; then
    fail "prove says $summary, expected $prove_result:"$'\n'"$(cat "$work/prove")"
    return
  fi
  if ! xmllint --noout "$work/report.xml" 2>"$work/xmllint"; then
    fail "the JUnit file is not well-formed: $(cat "$work/xmllint")"
    return
  fi
  local read
  read=$(/usr/bin/python3 "$here/../wine_command/junit_counts.py" "$work/report.xml" 2>&1)
  [ "$read" = "$counts" ] || fail "junitparser reads '$read', expected '$counts'"
}

name1='\#1 last committed byte is writable' name2='\#2 first reserved byte faults'
end='end: the program exits with status 0 after box \#2'
# Right; left out for a reason with a quote, an ESC and UTF-8; a 99 after both boxes.
left_out='left out: "wine64" is not installed\x1B[0m, caf\xC3\xA9'
runs plan FAIL "7 0 1 2" "TAP version 13
ok 1 - win32: $name1
ok 2 - win32: $name2
ok 3 - win64: $name1 # SKIP $left_out
ok 4 - win64: $name2 # SKIP $left_out
ok 5 - arm64: $name1
ok 6 - arm64: $name2
not ok 7 - arm64: $end
# arm64: the program exited with status 3 after both boxes; expected status 0
1..7"
if ! grep -qF 'message="left out: &quot;wine64&quot; is not installed\x1B[0m, caf\xC3\xA9"' "$work/report.xml"; then
  name=plan fail "the reason is not in the JUnit file as the TAP escapes it"
fi
# Wrong; a 99 after box #1; the command's own hard error, whose reason has a newline.
runs bail BAIL "4 1 1 0" "TAP version 13
ok 1 - win32: $name1
not ok 2 - win32: $name2
ok 3 - win64: $name1
not ok 4 - win64: $name2
# win64: no box 2 within 3 s; expected two boxes
Bail out! cannot start the ARM64 reader:\x0Ano such file"

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
