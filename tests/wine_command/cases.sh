#!/usr/bin/env bash
# usage: cases.sh COMMAND
# The Wine command's own logic, with a fake wine and stub readers (fake/wine, stub_reader): how
# the runs' statuses combine, the one TAP stream and the one JUnit file that they make, the report
# on every way out, the runs that cannot be made, the deadline of each Wine step, and the stops, by
# every signal that would end the command, inherited blocked or ignored too. After each case the
# test's own TMPDIR and HOME are empty, and no process of the run is left.
set -u
here=$(cd "$(dirname "$0")" && pwd)
command=$1
work=$(mktemp -d)
trap 'end_leftovers; rm -rf "$work"' EXIT
unset WINEPREFIX WINEARCH WINEDEBUG
export WINE=$here/fake/wine TMPDIR=$work/tmp HOME=$work/home
for bits in 32 64 arm64; do
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$here/stub_reader" "$bits" >"$work/reader$bits"
  chmod +x "$work/reader$bits"
done
export VERDICT_READER_32=$work/reader32 VERDICT_READER_64=$work/reader64 VERDICT_READER_ARM64=$work/readerarm64
# Every process of a case carries the case's token in its environment, which Wine, like the
# fakes, passes on; the test's own processes do not.
# But for a given prefix's server, whose pid the fake wine writes to case/server: it is the
# prefix's, and must be left running.
left_running() {
  local spared
  spared=$(cat "$work/case/server" 2>/dev/null)
  grep -l -s -z -x -F "STUB_TOKEN=$STUB_TOKEN" /proc/[0-9]*/environ | grep -v -x -F "/proc/${spared:-none}/environ"
}
# A process that runs, and is not a zombie that its parent has not reaped yet.
alive() { [ -n "$1" ] && grep -q -s '^State:[[:space:]]*[^Z[:space:]]' "/proc/$1/status"; }
# Ends what a failed case left, so that it costs the next ones nothing.
end_leftovers() {
  local file
  for file in $(left_running) $(cat "$work/case/pids" "$work/case/server" 2>/dev/null); do
    file=${file#/proc/}
    kill -KILL "${file%/environ}" 2>/dev/null
  done
}
# Started as a CI starts it, in a group of its own, with SIGINT and SIGQUIT not ignored (a shell's
# background job has them ignored); INHERIT=block:SIGNAL, pending:SIGNAL (blocked, and sent) or
# ignore:SIGNAL starts it so.
# shellcheck disable=SC2016  # perl, not the shell, reads the variables
launcher='use POSIX (); use Config;
  my %number; @number{split " ", $Config{sig_name}} = split " ", $Config{sig_num};
  $SIG{INT} = $SIG{QUIT} = "DEFAULT";
  my ($how, $signal) = split /:/, ($ENV{INHERIT} // "");
  POSIX::sigprocmask(POSIX::SIG_BLOCK(), POSIX::SigSet->new($number{$signal})) if $how =~ /^(block|pending)$/;
  kill $signal, $$ if $how eq "pending";
  $SIG{$signal} = "IGNORE" if $how eq "ignore";
  delete $ENV{INHERIT};
  exec { $ARGV[0] } @ARGV or die "cannot start $ARGV[0]: $!\n";'

failures=0 cases=0 failed=
fail() {
  echo "FAIL $name: $*"
  [ "$failed" = "$name" ] && return
  failed=$name
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  [ -f "$work/report.xml" ] && { echo "--- report"; cat "$work/report.xml"; }
  failures=$((failures + 1))
}
# usage: begin NAME: a case of its own, with nothing of the last one's left.
begin() {
  name=$1
  cases=$((cases + 1))
  STUB_TOKEN=token-$$-$cases
  rm -rf "$TMPDIR" "$HOME" "$work/report.xml" "$work/out" "$work/err"
  mkdir -p "$TMPDIR" "$HOME"
  end_leftovers
  rm -rf "$work/case"
  mkdir "$work/case"
  with=() wrap=() ready="" stop_counts="4 0 3 0" during="during the win32 run; the reader and its program were ended"
}
# usage: start [ARGUMENT...]: the command in the background, its pid in $pid, with the variables
# of the array "with" (NAME=VALUE) set.
start() {
  ${wrap[@]+"${wrap[@]}"} env ${with[@]+"${with[@]}"} STUB_TOKEN=$STUB_TOKEN setsid perl -e "$launcher" "$command" "$@" \
    </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
}
# usage: finished: waits for the command, its status in $status; false if it has not ended in 5 s.
finished() {
  local tries=50
  while kill -0 "$pid" 2>/dev/null && [ "$((tries -= 1))" -ge 0 ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid"
    return 1
  fi
  wait "$pid"
  status=$?
}
run() {
  start "$@"
  wait "$pid"
  status=$?
}
# What every case must leave: no process of its run, an empty TMPDIR and HOME, a label on every
# line of stderr, and a report that prove, junitparser and xmllint read.
# usage: check STATUS PROVE [COUNTS]: PROVE is PASS, FAIL or BAIL (- for no TAP); COUNTS the JUnit file's tests,
# failures, errors and skipped ("" for no file).
check() {
  local expected=$1 prove_result=$2 counts=${3-} summary leftovers
  if [ "$status" -ne "$expected" ]; then
    fail "status $status, expected $expected"
    return 1
  fi
  leftovers=$(left_running)
  if [ -n "$leftovers" ]; then
    fail "left running: $(for file in $leftovers; do tr '\0' ' ' <"${file%/environ}/cmdline"; echo; done)"
    leftovers=${leftovers//\/environ/}
    # shellcheck disable=SC2086  # one word for each process
    kill -KILL ${leftovers//\/proc\//}
    return 1
  fi
  if [ -n "$(find "$TMPDIR" "$HOME" -mindepth 1)" ]; then
    fail "left in TMPDIR or HOME: $(find "$TMPDIR" "$HOME" -mindepth 1)"
    return 1
  fi
  if grep -v -E '^(win32|win64|arm64|protection-test-wine): ' "$work/err" | grep -q .; then
    fail "a line on stderr without its label"
    return 1
  fi
  # Without --tap, stdout is no TAP.
  : >"$work/prove"
  [ "$prove_result" = - ] || prove -e cat "$work/out" >"$work/prove" 2>&1
  case $(cat "$work/prove") in
    '') summary=- ;;
    *"Bailout called"*) summary=BAIL ;;
    *"Result: PASS"*) summary=PASS ;;
    *"Result: FAIL"*) summary=FAIL ;;
    *) summary=unreadable ;;
  esac
  if [ "$summary" != "$prove_result" ]; then
    fail "prove says $summary, expected $prove_result:"$'\n'"$(cat "$work/prove")"
    return 1
  fi
  if [ -n "$counts" ]; then
    if ! xmllint --noout "$work/report.xml" 2>"$work/xmllint"; then
      fail "the report is no XML: $(cat "$work/xmllint")"
      return 1
    fi
    local got
    got=$(/usr/bin/python3 "$here/junit_counts.py" "$work/report.xml" 2>&1)
    if [ "$got" != "$counts" ]; then
      fail "JUnit counts $got, expected $counts"
      return 1
    fi
  fi
}

# Combination order: the worst of the runs' statuses, 99 then 1 then 77 then 0, and the reports of
# both runs. "99late" is a hard error after both boxes, with a testcase of its own; "nostatus" a
# reader gone with no status file, which after a run that wrote 0 must not pass for that 0.
declare -A rank=([0]=0 [77]=1 [1]=2 [99]=3 [99late]=3 [nostatus]=3) counted=([0]="2 0 0 0" [1]="2 1 0 0"
  [77]="2 0 0 2" [99]="2 0 1 0" [99late]="3 0 1 0" [nostatus]="3 0 1 0")
for first in 0 1 77 99 99late nostatus; do
  for second in 0 1 77 99 99late nostatus; do
    begin "statuses $first and $second"
    STUB_READER_32=$first STUB_READER_64=$second run --tap --junit "$work/report.xml"
    worst=$first
    [ "${rank[$second]}" -gt "${rank[$first]}" ] && worst=$second
    read -r -a one <<<"${counted[$first]}"
    read -r -a two <<<"${counted[$second]}"
    prove_result=PASS
    [ "${rank[$worst]}" -ge 2 ] && prove_result=FAIL
    expected=${worst%late}
    [ "$worst" = nostatus ] && expected=99
    check "$expected" "$prove_result" \
      "$((one[0] + two[0])) $((one[1] + two[1])) $((one[2] + two[2])) $((one[3] + two[3]))" || continue
    if ! tail -n 1 "$work/out" | grep -qx "1\.\.$((one[0] + two[0]))"; then
      fail "the plan is not the last line, or does not count every check of both runs"
    fi
  done
done

# The whole stream and the whole file, for a wrong verdict and a skip, and for a hard error
# followed by a run that still runs. Each box line comes as its reader shows it; the run's points
# come once its reader has ended, from the results that it wrote.
begin "a 1 and a 77, the whole reports"
STUB_READER_32=1 STUB_READER_64=77 run --tap --junit "$work/report.xml"
skip="no display, and Wine's null driver is not set"
expected="TAP version 13
# win32: #1: It's right! (information)
# win32: #2: It's wrong! (error)
ok 1 - win32: \\#1 last committed byte is writable
not ok 2 - win32: \\#2 first reserved byte faults
ok 3 - win64: \\#1 last committed byte is writable # SKIP $skip
ok 4 - win64: \\#2 first reserved byte faults # SKIP $skip
1..4"
report='<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="4" failures="1" errors="0" skipped="2">
  <testsuite name="protection_test.win32" tests="2" failures="1" errors="0" skipped="0">
    <testcase classname="protection_test.win32" name="#1 last committed byte is writable">
      <system-out>#1: It&apos;s right! (information)</system-out>
    </testcase>
    <testcase classname="protection_test.win32" name="#2 first reserved byte faults">
      <failure message="#2: It&apos;s wrong! (error)">#2: It&apos;s wrong! (error)</failure>
    </testcase>
  </testsuite>
  <testsuite name="protection_test.win64" tests="2" failures="0" errors="0" skipped="2">
    <testcase classname="protection_test.win64" name="#1 last committed byte is writable">
      <skipped message="no display, and Wine&apos;s null driver is not set"/>
    </testcase>
    <testcase classname="protection_test.win64" name="#2 first reserved byte faults">
      <skipped message="no display, and Wine&apos;s null driver is not set"/>
    </testcase>
  </testsuite>
</testsuites>'
if check 1 FAIL "4 1 0 2"; then
  [ "$(cat "$work/out")" = "$expected" ] || fail "the TAP differs; expected:"$'\n'"$expected"
  [ "$(cat "$work/report.xml")" = "$report" ] || fail "the report differs; expected:"$'\n'"$report"
  [ "$(cat "$work/err")" = "win32: verdict_reader: wrong: #2"$'\n'"win64: verdict_reader: $skip" ] ||
    fail "stderr is not the readers' lines, labelled"
fi
begin "a 99, then a run that still runs"
STUB_READER_32=99 STUB_READER_64=0 run --tap
expected="TAP version 13
# win32: #1: It's right! (information)
ok 1 - win32: \\#1 last committed byte is writable
not ok 2 - win32: \\#2 first reserved byte faults
# win32: no box 2 within 60 s; expected two boxes
# win64: #1: It's right! (information)
# win64: #2: It's right! (information)
ok 3 - win64: \\#1 last committed byte is writable
ok 4 - win64: \\#2 first reserved byte faults
1..4"
check 99 FAIL && { [ "$(cat "$work/out")" = "$expected" ] || fail "the TAP differs; expected:"$'\n'"$expected"; }
begin "a last line with no line end"
STUB_READER_32=unended STUB_READER_64=0 run --tap --junit "$work/report.xml"
check 99 FAIL "4 0 2 0" && { grep -qx "win32: ShellExecuteEx failed: " "$work/err" || fail "the line is not whole"; }
begin "without --tap, the box lines alone, labelled"
STUB_READER_32=0 STUB_READER_64=1 run
expected="win32: #1: It's right! (information)
win32: #2: It's right! (information)
win64: #1: It's right! (information)
win64: #2: It's wrong! (error)"
check 1 - && { [ "$(cat "$work/out")" = "$expected" ] || fail "stdout differs; expected:"$'\n'"$expected"; }

# The reader's words, read here and handed on as given to every run's reader, for a real run too:
# the options, then the command's words that each reader must get, in a row.
while IFS='|' read -r options words; do
  read -r -a options <<<"$options"
  begin "a run with ${options[*]}"
  with=("STUB_READER_ARGS=$work/case/args")
  run "${options[@]}"
  check 0 - || continue
  for bits in 32 64; do
    grep -q -x -F -e "$bits $words" "$work/case/args" ||
      fail "the $bits-bit reader was not given $words: $(cat "$work/case/args")"
  done
done <<'TABLE'
--timeout 86400|--timeout 86400
--timeout=1 --tap Z:\p.exe -x|--timeout 1 -- Z:\p.exe -x
TABLE

# Reasons that XML cannot hold as they are: markup, control bytes (ESC of a colour code among
# them), bytes above 0x7F that are no UTF-8. The report is still one that xmllint and junitparser
# read, with its counts. The value is printf's %b, with WORK for the test's folder.
while IFS='|' read -r name variable value prove_result counts; do
  begin "$name"
  value=$(printf '%b' "${value//WORK/$work}")
  with=("$variable=$value")
  STUB_READER_32=99 run --tap --junit "$work/report.xml"
  check 99 "$prove_result" "$counts"
done <<'TABLE'
a diagnosis with double quotes and markup|STUB_READER_SAID|the box said "Wrong" & <b>'no'</b>|FAIL|4 0 1 0
a TMPDIR with ESC and other control bytes|TMPDIR|WORK/gone-\e[31m-\001\037\177|BAIL|4 0 4 0
a diagnosis with a byte above 0x7F|STUB_READER_SAID|caf\351 "r\351sum\351"|FAIL|4 0 1 0
a TMPDIR with a byte above 0x7F|TMPDIR|WORK/caf\351-gone|BAIL|4 0 4 0
TABLE

# Runs that cannot be made: by default one is left out, as a skip that keeps the status; asked for
# by name or as both, it is a hard error before any reader runs, with every check an error.
begin "no 64-bit reader, by default"
VERDICT_READER_64=$work/none run --tap --junit "$work/report.xml"
check 0 PASS "4 0 0 2" && ! grep -q "^ok 3 - win64: \\\\#1 last committed byte is writable # SKIP left out: no 64-bit reader at $work/none" "$work/out" &&
  fail "the run left out is not shown skipped with the reason"
for arch in both 64; do
  begin "no 64-bit reader, with --arch $arch"
  VERDICT_READER_64=$work/none run --arch "$arch" --tap --junit "$work/report.xml"
  [ "$arch" = both ] && counts="4 0 4 0" || counts="2 0 2 0"
  check 99 BAIL "$counts" && ! grep -q "^Bail out! no win64 run: no 64-bit reader at $work/none" "$work/out" &&
    fail "no Bail out! with the reason"
done

# The ARM64 run, named: it is made on any machine (the default on an arm64 machine, which is its
# own architecture as the kernel gives it, is the arm64 guest's). With no ARM64 reader there,
# nothing is left to run, and the hint names the ARM64 build.
begin "--arch arm64"
STUB_READER_arm64=1 run --arch arm64 --tap --junit "$work/report.xml"
expected="TAP version 13
# arm64: #1: It's right! (information)
# arm64: #2: It's wrong! (error)
ok 1 - arm64: \\#1 last committed byte is writable
not ok 2 - arm64: \\#2 first reserved byte faults
1..2"
if check 1 FAIL "2 1 0 0"; then
  [ "$(cat "$work/out")" = "$expected" ] || fail "the TAP differs; expected:"$'\n'"$expected"
  [ "$(grep -c '<testsuite name="protection_test.arm64"' "$work/report.xml")" = 1 ] &&
    [ "$(grep -c '<testcase classname="protection_test.arm64"' "$work/report.xml")" = 2 ] ||
    fail "the report's one testsuite is not protection_test.arm64"
  [ "$(cat "$work/err")" = "arm64: verdict_reader: wrong: #2" ] || fail "stderr is not the reader's line, labelled"
fi
begin "--arch arm64 with no ARM64 reader"
VERDICT_READER_ARM64=$work/none run --arch arm64 --tap --junit "$work/report.xml"
check 99 BAIL "2 0 2 0" && { grep -qx "Bail out! no arm64 run: no ARM64 reader at $work/none; install protection-test-windows, or build it: cmake --preset windows-aarch64 && cmake --build --preset windows-aarch64" "$work/out" ||
  fail "no Bail out! that names the ARM64 build"; }

# A report on every way out, and never an older one: FILE is replaced when the command starts.
begin "no wine, and an older report in place"
echo "an older report" >"$work/report.xml"
WINE=$work/none run --tap --junit "$work/report.xml"
if check 99 BAIL "4 0 4 0"; then
  [ "$(head -n 2 "$work/out")" = "TAP version 13"$'\n'"Bail out! no $work/none to run the readers with; install Wine (apt-get install wine), or name one in WINE" ] ||
    fail "the TAP is not the version and a Bail out! with the reason"
  grep -q "<error message=\"no $work/none to run the readers with" "$work/report.xml" || fail "the errors do not give the reason"
fi
# FILE as a Windows path on drive Z:, the folder's dot included (once split there), and as a path
# of this machine, absolute or relative: each option as given, and where the file must be.
windows=${work//\//\\}
while read -r option file; do
  begin "--junit $option"
  mkdir -p "$work/out.d"
  (cd "$work" && STUB_TOKEN=$STUB_TOKEN STUB_READER_32=0 STUB_READER_64=0 setsid "$command" "${option/WORK/$windows}" \
    </dev/null >"$work/out" 2>"$work/err")
  status=$?
  [ "$file" != report.xml ] && [ -f "$work/$file" ] && mv "$work/$file" "$work/report.xml"
  check 0 - "4 0 0 0"
  rm -rf "$work/out.d"
done <<'TABLE'
--junit=Z:WORK\out.d\report out.d/report
--junit=z:WORK\out.d\report.xml out.d/report.xml
--junit=Z:WORK/out.d/report out.d/report
--junit=out.d/report out.d/report
--junit=report.xml report.xml
TABLE
# FILE is the caller's: written, never removed. A link stays a link to the report, and a device
# stays a device (as root, /dev/null was once removed and left a file in its place).
begin "--junit through a link"
mkdir -p "$work/artifacts"
ln -s artifacts/report.xml "$work/report.xml"
run --junit "$work/report.xml"
check 0 - "4 0 0 0" && { [ -L "$work/report.xml" ] && [ -f "$work/artifacts/report.xml" ] || fail "the link was replaced"; }
rm -rf "$work/artifacts"
if [ "$(id -u)" -ne 0 ]; then
  # Which this user cannot remove: the run must still write it.
  begin "--junit /dev/null"
  run --junit /dev/null
  check 0 - && { [ -c /dev/null ] || fail "/dev/null is no device"; }
elif ! unshare -m true 2>/dev/null; then
  echo "skipped --junit a device: making one as root needs a mount namespace"
else
  begin "--junit a device"
  mkdir "$work/dev"
  # shellcheck disable=SC2016  # the inner shell expands them
  STUB_TOKEN=$STUB_TOKEN setsid unshare -m sh -c 'mount -t tmpfs none "$1" && mknod "$1/null" c 1 3 || exit 98
    "$2" --junit "$1/null"; status=$?; [ -c "$1/null" ] || exit 97; exit "$status"' sh "$work/dev" "$command" \
    </dev/null >"$work/out" 2>"$work/err"
  status=$?
  check 0 - || [ "$status" -ne 97 ] || fail "the device is no longer one"
  rmdir "$work/dev"
fi
# Every reason is one line, as TAP holds it: Wine's words of why a run is left out among them.
begin "Wine's words of a reader it cannot start"
STUB_READER_32=unstartable run --tap
if check 0 PASS; then
  grep -v -E '^(TAP version 13|1\.\.[0-9]+|(not )?ok [0-9]+ - .*|# .*)$' "$work/out" | grep -q . && fail "a line that is not TAP"
  grep -q "^ok 1 - win32: .* # SKIP left out: .*Wine said: wine: failed to load ntdll.dll / Application could not be started / ShellExecuteEx failed$" "$work/out" ||
    fail "the skip does not give Wine's three lines as one"
fi
# A check of a run that fails is taken for an architecture that this Wine lacks, with the hint of
# what to install, only on Wine's own words for it; any other failure is said as Wine said it, with
# no hint, and a server gone away as such. Each row: the run, how its reader fails (stub_reader's
# unstartable:KIND), the hint or -, and what the line on stderr must hold (an ERE).
while IFS='|' read -r bits kind hint said; do
  begin "the ${bits}-bit check fails: $kind"
  with=("STUB_READER_$bits=unstartable:$kind")
  run
  # A failure that is no missing architecture may be left out or be a hard error; a missing one is
  # left out, and the status is the other run's.
  expected=0
  [ "$hint" = - ] && [ "$status" -eq 99 ] && expected=99
  check "$expected" - || continue
  line=$(grep -E "^protection-test-wine: .*$said" "$work/err")
  if [ -z "$line" ]; then
    fail "no line on stderr holds: $said"
  elif [ "$hint" != - ] && [[ $line != *"$hint"* ]]; then
    fail "the line does not give the hint: $hint"
  elif [ "$hint" = - ] && grep -q 'apt-get install' "$work/err"; then
    fail "a hint to install what is there"
  fi
done <<'TABLE'
32|ntdll|dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386|Wine said: wine: failed to load .*ntdll\.dll" error c0000135
64|badexe|apt-get install wine64|Wine said: wine: Bad EXE format for
64|shellexec|apt-get install wine64|ShellExecuteEx failed: Bad EXE format for
32|other|-|wine: could not load kernel32\.dll, status c0000142
64|server|-|[Ss]erver (went away|has gone|is gone)
TABLE
begin "another drive"
echo "an older report" >"$work/report.xml"
run --tap --junit 'C:\report.xml'
if check 99 BAIL; then
  # The path as every line shows it, its backslash doubled.
  grep -qx "Bail out! --junit C:\\\\\\\\report.xml: only a path of this machine or of drive Z: can be written.*" "$work/out" ||
    fail "no Bail out! for drive C:"
  [ "$(cat "$work/report.xml")" = "an older report" ] || fail "a file was written for drive C:"
fi

# Stops, by every signal whose default action ends a process: to the command, and to its group
# as a terminal's Ctrl+C or a CI's timeout sends it. Within 5 s the command has exited 99 with
# this run's report, what it started has been ended, and nothing is left in TMPDIR.
# usage: stop SIGNAL command|group [EXPECTED]: the run hangs after box #1, or until the file $ready
# is made; EXPECTED is the signal that must end it (another than SIGNAL when SIGNAL is ignored).
# The stop's line must say $during (a BRE) of when it came, and the report have $stop_counts.
# Whatever a reader started that dropped every mark (pids in case/pids) is ended too; a given
# prefix's server (case/server) is left running; and where the stop came before any Wine command
# (case/wine-ran, which the fake wine writes, given), none ran.
stop() {
  local signal=$1 target=$2 expected=${3:-$1} tries=300 each
  start --tap --junit "$work/report.xml"
  until if [ -n "$ready" ]; then [ -e "$ready" ]; else grep -q '^# win32: #1' "$work/out" 2>/dev/null; fi ||
    [ "$((tries -= 1))" -lt 0 ]; do sleep 0.1; done
  case $target in
    command) kill -s "$signal" "$pid" ;;
    group) kill -s "$signal" -- "-$pid" ;;
  esac
  if [ "$expected" != "$signal" ]; then
    kill -s "$expected" "$pid"
  fi
  if ! finished; then
    fail "still running 5 s after SIG$expected"
    return
  fi
  # The command promises the end of what it started by the time it exits; a process that SIGKILL
  # ended is gone once its new parent has reaped it, which is waited for a moment.
  tries=20
  for each in $(cat "$work/case/pids" 2>/dev/null); do
    while alive "$each" && [ "$((tries -= 1))" -ge 0 ]; do sleep 0.1; done
    alive "$each" && fail "left running, with no mark: $(tr '\0' ' ' <"/proc/$each/cmdline")"
  done
  if [ -s "$work/case/server" ]; then
    alive "$(cat "$work/case/server")" || fail "the given prefix's server was ended"
  fi
  [ -e "$work/case/wine-ran" ] && fail "Wine ran: $(tr '\n' ' ' <"$work/case/wine-ran")"
  check 99 BAIL "$stop_counts" || return
  grep -qx "Bail out! interrupted by SIG$expected $during" "$work/out" ||
    fail "no Bail out! for SIG$expected $during"
  grep -q "<error message=\"interrupted by SIG$expected $during" "$work/report.xml" ||
    fail "the report does not give the interruption"
}
export STUB_READER_32=hang STUB_READER_64=0
# SIGPIPE and SIGXFSZ are none: they are held, so that a write fails and says so.
for signal in HUP INT QUIT TERM USR1 USR2 ALRM XCPU VTALRM PROF IO PWR SYS; do
  begin "SIG$signal to the command"
  stop "$signal" command
  # Blocked, and pending too: the one that was pending was the parent's, and is let go; the one
  # sent during the run still stops it.
  for how in block pending; do
    begin "SIG$signal inherited $how"
    INHERIT=$how:$signal stop "$signal" command
  done
done
for signal in INT TERM HUP; do
  begin "SIG$signal to the group"
  stop "$signal" group
done
# nohup's and a shell's background jobs' HUP and INT: ignored, they stay ignored, as does any
# other that the caller ignored.
for signal in HUP INT USR1; do
  begin "SIG$signal inherited ignored stays ignored"
  INHERIT=ignore:$signal stop "$signal" command TERM
done
begin "an older report, and a stop"
echo "an older report" >"$work/report.xml"
stop TERM command
unset STUB_READER_32 STUB_READER_64

# Stopped while the prefix is made: no reader ran, so none was ended.
# Stops that something of the run makes harder to see through: each row's setup gives the case
# its variables, and what the stop must leave.
# A reader's process that left its session and dropped every variable, the run's mark with them.
unmarked() { with=("STUB_READER_32=hang:unmarked" "STUB_READER_PIDS=$work/case/pids"); }
# A given prefix whose server the run starts, with the run's mark, as Wine does.
given_server() {
  mkdir "$work/case/prefix"
  : >"$work/case/prefix/system.reg"
  with=("STUB_READER_32=hang" "WINEPREFIX=$work/case/prefix" "FAKE_WINE_SERVER=$work/case/server")
}
while IFS='|' read -r name setup; do
  begin "SIGTERM, $name"
  "$setup"
  stop TERM command
done <<'TABLE'
a given prefix whose server starts during the run|given_server
a reader's process with no mark, in a session of its own|unmarked
TABLE

# A stop that comes outside any wait, before any Wine command, ends the run before any starts: the
# command's worker forks nothing. strace's child is the command's first process, and its child
# the worker, which is in a tracing stop as it starts and at the calls traced; strace holds its
# statfs, the free space's check, 2 s, so that a stop sent at either comes before the first step.
begin "SIGTERM before the first Wine step, outside any wait"
# shellcheck disable=SC2054  # strace's own lists of calls
wrap=(strace -f -o "$work/case/strace" --seccomp-bpf -e trace=statfs,clone,clone3,fork,vfork
  -e inject=statfs:delay_enter=2000000)
start --tap --junit "$work/report.xml"
tries=300 starter="" worker=""
until [ -n "$worker" ] && grep -q '^State:[[:space:]]*t' "/proc/$worker/status" 2>/dev/null ||
  [ "$((tries -= 1))" -lt 0 ]; do
  sleep 0.1
  starter=$(pgrep -P "$pid" | head -n 1) && worker=$(pgrep -P "$starter" | head -n 1)
done
kill -s TERM "$starter"
if ! finished; then
  fail "still running 5 s after SIGTERM"
elif check 99 BAIL "4 0 4 0"; then
  grep -E "^$worker (clone|clone3|fork|vfork)\(" "$work/case/strace" && fail "a step was started after the stop"
fi

# Every step of Wine's has a deadline: one that never returns ends the run, however long the
# reader's own --timeout, with a line that names it. The steps that make no prefix have 2 minutes;
# wineboot's 20, which no case here waits out.
given_prefix() {
  mkdir "$work/case/prefix"
  : >"$work/case/prefix/system.reg"
  with+=("WINEPREFIX=$work/case/prefix")
}
while IFS='|' read -r step hang_in; do
  begin "$step that never returns"
  with=("FAKE_WINE_HANG=$work/case/hanging" "FAKE_WINE_HANG_IN=$hang_in")
  [ "$hang_in" = wineboot ] || given_prefix
  start --timeout 5 --tap --junit "$work/report.xml"
  tries=1500
  while kill -0 "$pid" 2>/dev/null && [ "$((tries -= 1))" -ge 0 ]; do sleep 0.1; done
  if ! finished; then
    fail "still running 150 s after it started"
  elif check 99 BAIL "4 0 4 0"; then
    grep -q "^protection-test-wine: .*$step" "$work/err" || fail "no line names $step"
  fi
done <<'TABLE'
reg query|reg
TABLE

# Where space runs out as the prefix is made, by another run's at once, say: wineboot fails saying
# nothing, and the free space is too little once it has. TMPDIR is a tmpfs of 2 GiB in a mount
# namespace of the case's own (a user namespace's too, when not run as root), which the fake
# wineboot shrinks to 1 MiB before it fails.
# The case rests on a remount's shrinking the tmpfs, which gVisor's keeps at its size
# (docs/platforms.md): there it skips where the run's skips are read against the platform's list
# (PROTECTION_TEST_FAULTS_LISTED) or anything may skip, and fails elsewhere (as FaultMaySkip() in
# tests/posix/platform_probes.h).
begin "a prefix that space ran out for"
mkdir "$work/case/small"
wrap=(unshare -m)
[ "$(id -u)" -eq 0 ] || wrap=(unshare -r -m)
# shellcheck disable=SC2016  # the inner shell's own variables
shrunk=$("${wrap[@]}" sh -c 'mount -t tmpfs -o size=2m tmpfs "$0" && mount -t tmpfs -o remount,size=1m tmpfs "$0" &&
  df -Pk "$0" | sed -n "2s/^[^ ]* *\([0-9]*\).*/\1/p"' "$work/case/small" 2>/dev/null)
if [ "$shrunk" != 1024 ]; then
  found="a remount of a tmpfs of 2 MiB with size=1m leaves it at ${shrunk:-an unknown size} KiB"
  if [ -n "${PROTECTION_TEST_FAULTS_LISTED:-}" ] || [ -z "${PROTECTION_TEST_NO_SKIP:-}" ]; then
    echo "skipped $name: $found"
  else
    fail "$found"
  fi
else
  # shellcheck disable=SC2016  # the inner shell's own variables
  wrap+=(sh -c 'mount -t tmpfs -o size=2g tmpfs "$0" && exec "$@"' "$work/case/small")
  with=("TMPDIR=$work/case/small" "FAKE_WINEBOOT_SHRINK=$work/case/small" "FAKE_WINEBOOT_STATUS=53")
  run --tap --junit "$work/report.xml"
  check 99 BAIL "4 0 4 0" && { grep -q '^protection-test-wine: .*ran out' "$work/err" || fail "no line says that space ran out"; }
fi

begin "SIGINT while the prefix is made"
FAKE_WINE_HANG=$work/hanging start --tap --junit "$work/report.xml"
tries=300
until [ -f "$work/hanging" ] || [ "$((tries -= 1))" -lt 0 ]; do sleep 0.1; done
kill -s INT -- "-$pid"
if ! finished; then
  fail "still running 5 s after SIGINT"
elif check 99 BAIL "4 0 4 0"; then
  grep -qx "protection-test-wine: interrupted by SIGINT while the Wine prefix was being made; it was removed" "$work/err" ||
    fail "the interruption is not said as one of the prefix's making"
fi

echo "$((cases - failures)) of $cases cases passed"
[ "$failures" -eq 0 ]
