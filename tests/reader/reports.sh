#!/usr/bin/env bash
# usage: reports.sh READER FAKE [RUNNER...]
# The reader's reports, read by the consumers that CI uses: for each outcome, the TAP on stdout
# through prove, and the JUnit XML file through junitparser (its counts) and xmllint (well-formed).
# RUNNER (wine_null.sh run PREFIX, say) runs the reader; EMULATOR, when set, goes before FAKE.
set -u
reader=$1 fake=$2
shift 2
runner=("$@")
read -r -a emulator <<<"${EMULATOR:-}"
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Under Wine, the reader writes the file by its Windows name.
case " ${runner[*]} " in
  *wine*) windows=Z: ;;
  *) windows="" ;;
esac
junit=$windows$work/report.xml

failures=0 runs=0
fail() {
  echo "FAIL $name: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  [ -f "$work/report.xml" ] && { echo "--- report"; cat "$work/report.xml"; }
  failures=$((failures + 1))
}

# report NAME STATUS PROVE COUNTS CASE [TAP]: PROVE is what prove's summary says (PASS, FAIL, or
# BAIL for a bail-out); COUNTS the JUnit file's tests, failures, errors and skipped; TAP, when
# given, the whole of stdout, byte for byte. The status file that VERDICT_READER_STATUS_FILE names
# must say STATUS too, and the results file that VERDICT_READER_RESULTS_FILE names what the TAP
# says; with `status_file` or `results_file` set, that file is named there instead, and not looked
# at. With COUNTS empty, `junit_file` is the JUnit file to name, and it is not looked at either.
status_file="" results_file="" junit_file=""
# With `shared` set, the reader's stdout and stderr are one file, opened once, as a CI's
# `>log 2>&1` makes them: the files of the reports' own must be whole all the same. The status file
# and the JUnit file are then judged as ever, and the results file must be `shared`, the one that
# the same case wrote with the two apart; the log, TAP and stderr mixed, is not judged.
shared=""

# The results file that the status and the TAP tell of: each check as its test point says, with the
# box line before it, and the diagnosis that the bail-out or stderr gives; each field as Printable
# writes it, which doubles the backslashes of what is printable already.
told_results() {
  local diagnosis=""
  case $status in
    0) ;;
    99) diagnosis=$(sed -n 's/^Bail out! //p' "$work/out") ;;
    *) diagnosis=$(sed -n '1s/^verdict_reader: //p' "$work/err") ;;
  esac
  echo "status $status"
  # Read by the shell: an unpacked minbase root, as the guests' are, has no awk link.
  local line box="" told=(unjudged unjudged) check
  while IFS= read -r line; do
    case $line in
      '# '*) box=${line#\# } ;;
      'ok '[12]' - '*) check=${line#ok } told[${check%% *} - 1]="right $box" ;;
      'not ok '[12]' - '*) check=${line#not ok } told[${check%% *} - 1]="wrong $box" ;;
    esac
  done <"$work/out"
  for check in 1 2; do echo "check $check ${told[check - 1]//\\/\\\\}"; done
  echo "diagnosis${diagnosis:+ ${diagnosis//\\/\\\\}}"
}
# The TAP on stdout: its line ends, its bytes when `tap` is given, and what prove makes of it.
judge_tap() {
  if grep -q $'\r' "$work/out"; then
    fail "TAP lines end in CR LF"
    return 1
  fi
  if [ -n "$tap" ] && [ "$(cat "$work/out")" != "$tap" ]; then
    fail "stdout differs; expected:"$'\n'"$tap"
    return 1
  fi
  prove -e cat "$work/out" >"$work/prove" 2>&1
  local summary
  case $(cat "$work/prove") in
    *"Bailout called"*) summary=BAIL ;;
    *"Result: PASS"*) summary=PASS ;;
    *"Result: FAIL"*) summary=FAIL ;;
    *) summary=unreadable ;;
  esac
  if [ "$summary" != "$prove_result" ]; then
    fail "prove says $summary, expected $prove_result:"$'\n'"$(cat "$work/prove")"
    return 1
  fi
}
report() {
  name=$1 status=$2 prove_result=$3 counts=$4 word=$5 tap=${6:-}
  runs=$((runs + 1))
  rm -f "$work/report.xml" "$work/status" "$work/results"
  local program=("${emulator[@]}" "$fake" "$word")
  # PROGRAM:PATH runs no fake, but the program at PATH.
  [ "${word#PROGRAM:}" != "$word" ] && program=("${word#PROGRAM:}")
  local got=0
  if [ -n "$shared" ]; then
    : >"$work/err"
    VERDICT_READER_STATUS_FILE=${status_file:-$windows$work/status} \
      VERDICT_READER_RESULTS_FILE=${results_file:-$windows$work/results} \
      timeout -k 5 300 "${runner[@]}" "$reader" --tap --junit "${junit_file:-$junit}" "${program[@]}" </dev/null >"$work/out" 2>&1 || got=$?
  else
    VERDICT_READER_STATUS_FILE=${status_file:-$windows$work/status} \
      VERDICT_READER_RESULTS_FILE=${results_file:-$windows$work/results} \
      timeout -k 5 300 "${runner[@]}" "$reader" --tap --junit "${junit_file:-$junit}" "${program[@]}" </dev/null >"$work/out" 2>"$work/err" || got=$?
  fi
  if [ "$got" -ne "$status" ]; then
    fail "status $got, expected $status"
    return
  fi
  if [ -z "$status_file" ] && [ "$(cat "$work/status" 2>/dev/null)" != "$status" ]; then
    fail "the status file says '$(cat "$work/status" 2>/dev/null)'"
    return
  fi
  if [ -n "$shared" ]; then
    if ! cmp -s "$work/results" "$shared"; then
      fail "the results file says"$'\n'"$(cat "$work/results" 2>/dev/null)"$'\n'"where the run with stdout and stderr apart wrote"$'\n'"$(cat "$shared")"
      return
    fi
  elif [ -z "$results_file" ] && [ "$(cat "$work/results" 2>/dev/null)" != "$(told_results)" ]; then
    fail "the results file says"$'\n'"$(cat "$work/results" 2>/dev/null)"$'\n'"where the status and TAP say"$'\n'"$(told_results)"
    return
  fi
  if [ -z "$shared" ] && ! judge_tap; then return; fi
  [ -n "$counts" ] || return
  if ! xmllint --noout "$work/report.xml" 2>"$work/xmllint"; then
    fail "the JUnit file is not well-formed: $(cat "$work/xmllint")"
    return
  fi
  local read
  read=$(/usr/bin/python3 "$here/junit_counts.py" "$work/report.xml" 2>&1)
  [ "$read" = "$counts" ] || fail "junitparser reads '$read', expected '$counts'"
}

# The names as a dashboard shows them, the "#" escaped so that it starts no directive.
name1='\#1 last committed byte is writable' name2='\#2 first reserved byte faults'
report sound 0 PASS "2 0 0 0" sound "TAP version 13
# #1: It's right! (information)
ok 1 - $name1
# #2: It's right! (information)
ok 2 - $name2
1..2"
report wrong 1 FAIL "2 1 0 0" wrong "TAP version 13
# #1: It's right! (information)
ok 1 - $name1
# #2: It's wrong! (error)
not ok 2 - $name2
1..2"
cp "$work/results" "$work/wrong.results" 2>/dev/null
# A 99 after box #1: the check that was judged keeps its result.
report crash_after_first 99 BAIL "2 0 1 0" crash_after_first
report not_a_verdict 99 BAIL "2 0 2 0" not_a_verdict
# A 99 after both boxes: an error of its own, as neither check is to blame.
report nonzero_exit 99 BAIL "3 0 1 0" nonzero_exit
cp "$work/results" "$work/nonzero_exit.results" 2>/dev/null
# Bytes that XML cannot hold even as an entity, a NUL on Linux and an ESC on Windows.
report unprintable 99 BAIL "2 0 2 0" unprintable
if ! grep -q 'It&apos;s\\x[01][0B] right!\\x01' "$work/report.xml" 2>/dev/null; then
  name=unprintable fail "the box's text is not in the report as the printed line escapes it"
fi
# stdout and stderr one file, opened once: a wrong verdict, and a 99 after both boxes, each with
# its line on stderr, against the results file of the same case above, run with the two apart.
shared=$work/wrong.results report wrong_shared_log 1 - "2 1 0 0" wrong
shared=$work/nonzero_exit.results report nonzero_exit_shared_log 99 - "3 0 1 0" nonzero_exit
# Not all of a diagnosis comes from a box: here an ESC in the name of a program that is not there.
report cannot_start 99 BAIL "2 0 2 0" "PROGRAM:$work/no"$'\e'"such program"

# A status file that cannot be written: the status, the TAP and the JUnit file all say 99.
status_file=$windows$work/none/status
report status_file_unwritable 99 BAIL "3 0 1 0" sound "TAP version 13
# #1: It's right! (information)
ok 1 - $name1
# #2: It's right! (information)
ok 2 - $name2
Bail out! cannot write its status to $windows$work/none/status (No such file or directory)"
# And the JUnit file too: the bail-out names both.
junit_file=$windows$work/none/report.xml
report both_unwritable 99 BAIL "" sound "TAP version 13
# #1: It's right! (information)
ok 1 - $name1
# #2: It's right! (information)
ok 2 - $name2
Bail out! cannot write its status to $windows$work/none/status (No such file or directory); cannot write the JUnit report to $windows$work/none/report.xml (No such file or directory)"
status_file="" junit_file=""
# A results file that cannot be written is a 99 as well, which the status file gives.
results_file=$windows$work/none/results
report results_file_unwritable 99 BAIL "3 0 1 0" sound "TAP version 13
# #1: It's right! (information)
ok 1 - $name1
# #2: It's right! (information)
ok 2 - $name2
Bail out! cannot write its results to $windows$work/none/results (No such file or directory)"
results_file=""

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
