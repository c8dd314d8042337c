#!/usr/bin/env bash
# usage: inherit.sh CLASS READER FAKE
# The Linux reader started in the odd state that a careless parent leaves, one class of such state
# at a time (signals, descriptors, limits, environment, directory, timers, paths), from a table of
# cases run through hostile.py. Each must give its judged status (0 right, 1 wrong, 99 with one line
# that says why: never 0 for a wrong verdict), write that same status to VERDICT_READER_STATUS_FILE
# and, when asked, a JUnit file that agrees, and leave nothing that the fake started running.
# EMULATOR, when set, is put in front of the reader and of the fake.
set -u
class=$1 reader=$2 fake=$3
read -r -a emulator <<<"${EMULATOR:-}"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
# Some cases run as another user, who must reach the status file, the folder that they start in and
# the copies of the reader and the fake that they run.
work=$(reachable_folder) || exit 1
trap 'cd /; rm -rf "$work"' EXIT
mkdir -m 777 "$work/shared"
qemu=${emulator[0]:-}
asan=$(nm -D "$reader" 2>/dev/null | grep -c __asan_init)

r1="#1: It's right! (information)" r2="#2: It's right! (information)" w2="#2: It's wrong! (error)"
sound="$r1"$'\n'"$r2" wrong="$r1"$'\n'"$w2"
e='verdict_reader: '
expected_two="expected two boxes"

failures=0 runs=0
fail() {
  echo "FAIL $class/$name: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  failures=$((failures + 1))
}
skip() { echo "skipped $class/$1: $2"; }
# What the platform does otherwise than a kernel, found here by a probe of the very behaviour
# (docs/platforms.md): a case that rests on it skips with what was found where the run's skips are
# read against the platform's list (PROTECTION_TEST_FAULTS_LISTED) or anything may skip, and fails
# elsewhere, since a kernel does each (as FaultMaySkip() in tests/posix/platform_probes.h).
platform_fault() {
  if [ -n "${PROTECTION_TEST_FAULTS_LISTED:-}" ] || [ -z "${PROTECTION_TEST_NO_SKIP:-}" ]; then
    skip "$1" "$2"
  else
    runs=$((runs + 1))
    echo "FAIL $class/$1: $2"
    failures=$((failures + 1))
  fi
}
no_sigpending_zero=""
(ulimit -i 0) 2>/dev/null || no_sigpending_zero="RLIMIT_SIGPENDING of 0 is refused: ulimit -i 0 fails"
no_signal_status=""
grep -q '^SigBlk:' /proc/self/status && grep -q '^SigIgn:' /proc/self/status ||
  no_signal_status="/proc/PID/status shows no SigBlk or SigIgn line"
# A case run as another user runs these copies of the reader and the fake, as the build's own may
# be out of its reach; install gives them mode 755 whatever the umask.
copy_programs() { install -m 755 "$reader" "$work/verdict_reader" && install -m 755 "$fake" "$work/fake_program"; }

# The words that run the fake: CASE:X runs it with case X, FAKE:PATH:X the copy at PATH.
fake_words() {
  local word=$1 token=$2
  case $word in
    CASE:*) words+=("${emulator[@]}" "$fake" "${word#CASE:}" "$token") ;;
    FAKE:*) word=${word#FAKE:}; words+=("${emulator[@]}" "${word%:*}" "${word##*:}" "$token") ;;
    *) words+=("$word") ;;
  esac
}

# row NAME STATUS STDOUT STDERR SETTINGS [ARGUMENT...]: SETTINGS are hostile.py's, in one string;
# STDOUT is the whole of stdout, or "-" where a setting takes it away; STDERR an extended regular
# expression for its one line, empty for none, or "-" where a setting takes stderr away. The
# array `run` goes in front of it all (env, unshare), `at` is the folder to start in, and with
# `gone` set that folder is removed once the run is in it. `bound` is the time after which the run
# counts as hung.
run=() at=/ gone="" bound=120
row() {
  name=$1 status=$2 stdout=$3 stderr=$4
  read -r -a settings <<<"$5"
  shift 5
  runs=$((runs + 1))
  local token="token-$$-$runs-$RANDOM" junit="" previous=""
  words=()
  for word in "$@"; do
    fake_words "$word" "$token"
    [ "$previous" = --junit ] && junit=$word
    previous=$word
  done
  rm -f "$work/shared/status"
  # A reader that does not return at all is the worst failure: bound it well past any timeout.
  (cd "$at" && { [ -z "$gone" ] || rm -rf "$at"; } && timeout -k 5 "$bound" "${run[@]}" /usr/bin/env "VERDICT_READER_STATUS_FILE=$work/shared/status" \
    /usr/bin/python3 "$here/hostile.py" "${settings[@]}" -- "${emulator[@]}" "$reader" "${words[@]}") </dev/null >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$status" ]; then
    fail "status $got, expected $status"
  elif [ "$stdout" != - ] && [ "$(cat "$work/out")" != "$stdout" ]; then
    fail "stdout differs; expected:"$'\n'"$stdout"
  elif [ "$stderr" != - ] && [ -z "$stderr" ] && [ -s "$work/err" ]; then
    fail "expected nothing on stderr"
  elif [ "$stderr" != - ] && [ -n "$stderr" ] &&
    { [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eqx -- "$stderr" "$work/err"; }; then
    fail "expected one line on stderr matching: $stderr"
  elif [ "$(cat "$work/shared/status" 2>/dev/null)" != "$status" ]; then
    fail "the status file says '$(cat "$work/shared/status" 2>/dev/null)'"
  elif [ -n "$junit" ] && { [ -e "$junit" ] || ! grep -q "cannot write the JUnit report" "$work/err"; }; then
    local counts
    counts=$(/usr/bin/python3 "$here/junit_counts.py" "$junit" 2>&1)
    case $status:$counts in
      0:"2 0 0 0" | 1:"2 1 0 0" | 99:"2 "[0-2]" "[1-2]" 0" | 99:"3 "[0-2]" 1 0") ;;
      *) fail "the JUnit file does not agree with status $status: $counts" ;;
    esac
  fi
  local deadline=$((SECONDS + 30))
  while pgrep -f -- "$token" >/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "left running: $(pgrep -a -f -- "$token")"
      pkill -KILL -f -- "$token"
      break
    fi
    sleep 0.1
  done
}

# The signal state of both of the reader's processes, as /proc shows it, while the fake hangs after
# box #1 and both wait (the one in ppoll, the other in sigwaitinfo, each of which unblocks what it
# waits for): of what the reader relies on, nothing blocked, and nothing ignored but SIGPIPE and
# SIGXFSZ (which it ignores itself) and the requests to stop that it was started with ignored,
# which stay so.
signal_bits() {
  local bits=0 name number
  for name in "$@"; do
    number=$(kill -l "$name")
    bits=$((bits | 1 << (number - 1)))
  done
  echo "$bits"
}
both_processes() {
  name=$1
  local settings=$2
  shift 2
  read -r -a settings <<<"$settings"
  runs=$((runs + 1))
  local token="token-$$-$runs-$RANDOM"
  # A job in the background starts with SIGINT and SIGQUIT ignored.
  /usr/bin/python3 "$here/hostile.py" default:INT default:QUIT "${settings[@]}" -- "$reader" --timeout 60 "$fake" hang "$token" \
    </dev/null >"$work/out" 2>"$work/err" &
  # Box #1 shown, and the worker that showed it found, on a machine however loaded.
  local starter=$! worker="" deadline=$((SECONDS + 120))
  until { grep -q '^#1' "$work/out" 2>/dev/null && worker=$(pgrep -P "$starter" | head -n 1) && [ -n "$worker" ]; } ||
    [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  local relied process blocked ignored
  local stops=() stop
  for stop in HUP INT QUIT TERM USR1 USR2 ALRM VTALRM PROF XCPU IO PWR SYS; do
    [[ " $* " = *" $stop "* ]] || stops+=("$stop")
  done
  relied=$(signal_bits CHLD SEGV BUS FPE ILL TRAP ABRT "${stops[@]}")
  for process in "$starter" "$worker"; do
    # sed, not awk: an unpacked minbase root, as the guests' are, has no awk link.
    blocked=$((0x$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$process/status" 2>/dev/null || echo 0)))
    ignored=$((0x$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$process/status" 2>/dev/null || echo 0)))
    if [ -z "$worker" ] || [ $((blocked & relied)) -ne 0 ] || [ $((ignored & relied)) -ne 0 ] ||
      [ $((ignored & $(signal_bits PIPE XFSZ "$@"))) -ne "$(signal_bits PIPE XFSZ "$@")" ]; then
      fail "process $process (reader $starter, worker ${worker:-none}): blocked $(printf %x "$blocked"), ignored $(printf %x "$ignored")"
      break
    fi
  done
  # Of the requests to stop that it was not started with ignored, SIGINT is one in every case here.
  kill -INT "$starter"
  wait "$starter"
  local got=$?
  [ "$got" -eq 99 ] && grep -qx "${e}interrupted by SIGINT; the program was ended" "$work/err" || fail "stopped by SIGINT: status $got"
  pkill -KILL -f -- "$token"
}

# What the program is given: its blocked and ignored signals and its soft stack limit, as the fake
# shows them in its one box, must be what the same settings give the fake started directly. The
# reader changes all three for itself, and puts them back for the program.
given() {
  name=$1
  read -r -a settings <<<"$2"
  runs=$((runs + 1))
  local direct through
  direct=$(/usr/bin/python3 "$here/hostile.py" "${settings[@]}" -- "$fake" given 2>&1 </dev/null)
  /usr/bin/python3 "$here/hostile.py" "${settings[@]}" -- "$reader" "$fake" given </dev/null >"$work/out" 2>"$work/err"
  through=$(head -n 1 "$work/out")
  # The box's text, as the reader prints it: the tab after each name is a byte that it escapes.
  if [ "${direct#given: SigBlk }" = "$direct" ] || [ "$through" != "$direct" ]; then
    fail "the program was given '$through', where the fake alone gets '$direct'"
  fi
}

case $class in
  signals)
    if [ -n "$qemu" ]; then
      skip given "qemu-user keeps the guest's signal state itself, and /proc shows only its own"
    elif [ -n "$no_signal_status" ]; then
      platform_fault given "$no_signal_status"
    else
      given given_plain ""
      # What the reader blocks and ignores for itself, and a tiny stack limit that it raises.
      given given_stops_blocked "block:INT block:TERM block:HUP block:CHLD"
      given given_all_blocked "block:ALL"
      given given_all_ignored "ignore:ALL"
      given given_some_ignored "ignore:TERM ignore:PIPE ignore:XFSZ ignore:TTOU block:USR1"
      # The dynamic loader runs before the reader can raise it, and at 64 KiB pages it needs more
      # than the one page that 64 KiB would be.
      given given_small_stack "limit:STACK=$((4096 * 16 > 2 * $(getconf PAGESIZE) ? 4096 * 16 : 2 * $(getconf PAGESIZE)))"
    fi
    # SIGCHLD ignored has the kernel reap the program; blocked, a daemon's pipe kept the run
    # waiting for its deadline, here a day, or the minute after which the reader looks again: a
    # run that takes 30 s for a program that ends at once is hung.
    row chld_ignored_wrong 1 "$wrong" "${e}wrong: #2" "ignore:CHLD" CASE:wrong
    row chld_ignored_nonzero_exit 99 "$sound" "${e}the program exited with status 3 after both boxes; expected status 0" \
      "ignore:CHLD" CASE:nonzero_exit
    bound=30
    row chld_blocked_daemon 0 "$sound" "" "block:CHLD" --timeout 86400 CASE:daemon_then_sound
    row chld_ignored_blocked_daemon 0 "$sound" "" "ignore:CHLD block:CHLD" --timeout 86400 CASE:daemon_then_sound
    row all_ignored_wrong 1 "$wrong" "${e}wrong: #2" "ignore:ALL" CASE:wrong
    row all_blocked_wrong 1 "$wrong" "${e}wrong: #2" "block:ALL" CASE:wrong
    row all_ignored_blocked_daemon 0 "$sound" "" "ignore:ALL block:ALL" --timeout 86400 CASE:daemon_then_sound
    bound=120
    if [ -n "$qemu" ]; then
      skip all_ignored_blocked_crash "qemu-user writes a line of its own to stderr for an uncaught signal"
    else
      row all_ignored_blocked_crash 99 "$r1" "${e}the program died of signal 11 after 1 box; expected two boxes, then status 0" \
        "ignore:ALL block:ALL" CASE:crash_after_first
    fi
    if [ -n "$qemu" ]; then
      skip both_processes "qemu-user keeps the guest's signal state itself, and /proc shows only its own"
    elif [ -n "$no_signal_status" ]; then
      platform_fault both_processes "$no_signal_status"
    else
      both_processes both_processes_ignored_blocked "ignore:CHLD ignore:PIPE ignore:ALRM ignore:SEGV ignore:TERM ignore:HUP block:ALL" TERM HUP ALRM
      both_processes both_processes_blocked "block:ALL"
    fi
    ;;
  descriptors)
    # With 0 and 1 closed, the reader's own pipes took them: its box lines went into its wake-up pipe.
    row stdin_stdout_closed 99 - "${e}no box 2 within 3 s; $expected_two" "close:0 close:1" --timeout 3 CASE:hang
    row stdin_stdout_closed_wrong 1 - "${e}wrong: #2" "close:0 close:1" CASE:wrong
    row all_closed_wrong 1 - - "close:0 close:1 close:2" --junit "$work/report.xml" CASE:wrong
    row stdin_closed 0 "$sound" "" "close:0" CASE:sound
    row stderr_closed_wrong 1 "$wrong" - "close:2" CASE:wrong
    row stdin_a_directory 0 "$sound" "" "dir:0" CASE:sound
    # A stdout that refuses what is written loses the record of the run: a 99 that says so.
    row stdout_a_directory_wrong 99 - "${e}cannot write to stdout \(Bad file descriptor\)" "dir:1" CASE:wrong
    row stdout_full 99 - "${e}cannot write to stdout \(No space left on device\)" "full:1" --tap --junit "$work/report.xml" CASE:sound
    row stderr_full_wrong 1 "$wrong" - "full:2" CASE:wrong
    # A stdout whose reader has gone, with TAP or without: the status and the reports are the run's.
    row stdout_broken_tap 0 - "" "broken:1" --tap --junit "$work/report.xml" CASE:sound
    row stdout_broken_tap_wrong 1 - "${e}wrong: #2" "broken:1" --tap --junit "$work/report.xml" CASE:wrong
    row stdout_broken 0 - "" "broken:1" CASE:sound
    row stderr_broken_wrong 1 "$wrong" - "broken:2" CASE:wrong
    # A bare root with no /dev/null to fill a closed descriptor with.
    if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
      skip no_dev_null "hiding /dev needs root and a mount namespace"
    elif [ -n "$qemu" ] || [ "$asan" -ne 0 ]; then
      skip no_dev_null "qemu-user and ASan open files under /dev themselves"
    else
      run=(unshare -m sh -c 'mount -t tmpfs none /dev && exec "$@"' sh)
      row no_dev_null 99 - "${e}its descriptor 1 is closed, and /dev/null cannot be opened in its place \(No such file or directory\)" \
        "close:1" CASE:sound
      run=()
    fi
    ;;
  limits)
    # Each limit on descriptors counts on 0-2 alone being open, as a shell leaves them: what this
    # test was started with above them (ctest's log on 3, say) is closed, or the reader would meet
    # the limit elsewhere than where each row means it to.
    row nofile_tiny 99 "" "${e}cannot start .*: Too many open files" "closefrom:3 limit:NOFILE=5" CASE:sound
    row nofile_small_wrong 1 "$wrong" "${e}wrong: #2" "closefrom:3 limit:NOFILE=20" CASE:wrong
    # Room for the pipes, but for no /dev/null for the program's stdin, which would then be ours.
    if [ -n "$qemu" ]; then
      skip nofile_one_short "qemu-user holds descriptors of its own"
    else
      row nofile_one_short 99 "" "${e}cannot start .*: Too many open files" "closefrom:3 limit:NOFILE=9" CASE:wrong
      # The same with stderr closed: filled with /dev/null first, it is not the wake-up pipe's.
      row nofile_one_short_stderr_closed 99 "" - "close:2 closefrom:3 limit:NOFILE=9" CASE:wrong
    fi
    if [ -n "$no_sigpending_zero" ]; then
      platform_fault sigpending_zero "$no_sigpending_zero"
    else
      row sigpending_zero_wrong 1 "$wrong" "${e}wrong: #2" "limit:SIGPENDING=0" CASE:wrong
      row sigpending_zero_nonzero_exit 99 "$sound" "${e}the program exited with status 3 after both boxes; expected status 0" \
        "limit:SIGPENDING=0" CASE:nonzero_exit
    fi
    # Root has no process limit: the reader runs as a user of its own there, who has no other
    # process (another test's running as nobody would count against the limit, and fail the exec).
    nobody=""
    if [ "$(id -u)" -eq 0 ]; then
      uid=$((61000 + $$ % 3000))
      while getent passwd "$uid" >/dev/null || pgrep -U "$uid" >/dev/null; do uid=$((uid + 1)); done
      nobody="uid:$uid"
    fi
    # LeakSanitizer's check at exit needs a thread, which this limit refuses.
    [ "$asan" -ne 0 ] && run=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0")
    if [ -n "$qemu" ]; then
      skip nproc_one "qemu-user needs threads of its own, which this limit refuses"
    else
      copy_programs
      reader=$work/verdict_reader fake=$work/fake_program \
        row nproc_one 99 "" "${e}cannot start .*: Resource temporarily unavailable" "$nobody limit:NPROC=1" CASE:sound
      # Room for the worker, not for the program's process: a start that fails there closes what it
      # opened, or the JUnit file finds no descriptor left.
      # The case rests on the limit's refusal of the user's third process: a shell's second job.
      if [ -n "$nobody" ] && /usr/bin/python3 "$here/hostile.py" "$nobody" limit:NPROC=2 -- /bin/sh -c 'sleep 1 & sleep 1 & wait' \
        </dev/null >/dev/null 2>&1; then
        platform_fault nproc_two_junit "RLIMIT_NPROC of 2 lets a user start a third process"
      elif [ -n "$nobody" ]; then
        reader=$work/verdict_reader fake=$work/fake_program \
          row nproc_two_junit 99 "" "${e}cannot start .*: Resource temporarily unavailable" \
          "$nobody closefrom:3 limit:NOFILE=10 limit:NPROC=2" --junit "$work/shared/report.xml" CASE:sound
      else
        skip nproc_two_junit "a limit on processes is a user's: a user of its own needs root"
      fi
    fi
    run=()
    if [ "$asan" -ne 0 ]; then
      skip address_space "ASan reserves more address space than any such limit allows"
    elif [ -n "$qemu" ]; then
      skip address_space "qemu-user reserves the guest's address space itself"
    else
      row address_space_wrong 1 "$wrong" "${e}wrong: #2" "limit:AS=268435456" CASE:wrong
      row address_space_nonzero_exit 99 "$sound" "${e}the program exited with status 3 after both boxes; expected status 0" \
        "limit:AS=268435456" CASE:nonzero_exit
    fi
    ;;
  environment)
    run=(env -i)
    row empty_wrong 1 "$wrong" "${e}wrong: #2" "" CASE:wrong
    row empty_bare_name 99 "" "${e}cannot start fake_program: No such file or directory" "" fake_program
    huge=$(head -c 100000 /dev/zero | tr '\0' x)
    run=(env "HUGE=$huge")
    row huge_wrong 1 "$wrong" "${e}wrong: #2" "" CASE:wrong
    run=(env HOME=/nonexistent "TMPDIR=$work/no such"$'\n'"folder" PATH=)
    row odd_home_tmpdir_path_sound 0 "$sound" "" "" CASE:sound
    mkdir "$work/a b"
    cp "$fake" "$work/a b/fake_program"
    run=(env "PATH=::/nonexistent:$work/a b")
    row path_hint 99 "" "$e"'cannot start fake_program: No such file or directory; it is not looked up in PATH, so give its path: '"$work/a b/fake_program" \
      "" fake_program
    run=()
    ;;
  directory)
    at=$work/gone gone=1
    mkdir "$at"
    row deleted_wrong 1 "$wrong" "${e}wrong: #2" "" CASE:wrong
    # The program was there, by a relative name, until its folder went.
    mkdir "$at"
    cp "$fake" "$at/fake_program"
    row deleted_relative 99 "" "${e}cannot start ./fake_program: No such file or directory" "" ./fake_program
    gone=""
    mkdir -m 755 "$work/unreadable"
    # Searchable but not readable; root reads it all the same, so the reader runs as nobody there.
    chmod 111 "$work/unreadable"
    at=$work/unreadable
    nobody=""
    [ "$(id -u)" -eq 0 ] && nobody="uid:65534"
    copy_programs
    reader=$work/verdict_reader fake=$work/fake_program row unreadable_wrong 1 "$wrong" "${e}wrong: #2" "$nobody" CASE:wrong
    at=/
    # A report file that another user owns and lets anyone write, in a sticky folder as /tmp is:
    # it may be written, though not replaced.
    if [ -n "$nobody" ]; then
      mkdir -m 1777 "$work/sticky"
      install -m 666 -o 65534 /dev/null "$work/sticky/report.xml"
      reader=$work/verdict_reader fake=$work/fake_program row junit_others_in_sticky 0 "$sound" "" "uid:$((61000 + $$ % 3000))" \
        --junit "$work/sticky/report.xml" CASE:sound
    else
      skip junit_others_in_sticky "another user's file needs root to make"
    fi
    ;;
  timers)
    # A pending alarm or interval timer survives exec; a signal pending at start stays pending.
    row alarm_hang 99 "$r1" "${e}no box 2 within 3 s; $expected_two" "alarm:1" --timeout 3 CASE:hang
    row alarm_ignored_hang 99 "$r1" "${e}no box 2 within 3 s; $expected_two" "ignore:ALRM alarm:1" --timeout 3 CASE:hang
    row interval_timer_hang 99 "$r1" "${e}no box 2 within 3 s; $expected_two" "itimer:0.5" --timeout 3 CASE:hang
    if [ -n "$qemu" ]; then
      skip interval_timer_wrong "the timer fires before qemu-user has started the reader"
      skip pending_segv_sound "qemu-user takes a pending fault signal for its own"
    else
      # The first expiry comes once the reader has surely started, on a slow machine too.
      row interval_timer_wrong 1 "$wrong" "${e}wrong: #2" "itimer:0.5" CASE:wrong
      row pending_segv_sound 0 "$sound" "" "pending:SEGV" CASE:sound
    fi
    row pending_alrm_sound 0 "$sound" "" "pending:ALRM" CASE:sound
    row pending_chld_wrong 1 "$wrong" "${e}wrong: #2" "pending:CHLD" CASE:wrong
    row pending_pipe_sound 0 "$sound" "" "pending:PIPE" CASE:sound
    row pending_usr1_sound 0 "$sound" "" "pending:USR1" CASE:sound
    # A request to stop that came before the reader could take it is a request all the same.
    row pending_term 99 - "${e}interrupted by SIGTERM; the program was ended" "pending:TERM" --junit "$work/report.xml" CASE:sound
    ;;
  paths)
    for folder in "a b" "new"$'\n'"line" 'back\slash' "..dots.." ; do
      mkdir -p "$work/$folder"
      cp "$fake" "$work/$folder/fake_program"
    done
    row spaces 0 "$sound" "" "" "FAKE:$work/a b/fake_program:sound"
    row newline 0 "$sound" "" "" "FAKE:$work/new"$'\n'"line/fake_program:sound"
    row backslash_wrong 1 "$wrong" "${e}wrong: #2" "" "FAKE:$work/back\\slash/fake_program:wrong"
    row dots 0 "$sound" "" "" "FAKE:$work/..dots../../a b/./fake_program:sound"
    # The diagnosis prints a path as a box line is printed, so that it stays one line.
    row missing 99 "" "$e"'cannot start '"$work"'/no\\x0A\\x1Bsuch\\\\one: No such file or directory' "" \
      "$work/no"$'\n\e'"such\\one"
    name1='\#1 last committed byte is writable' name2='\#2 first reserved byte faults'
    row missing_tap 99 "TAP version 13
Bail out! cannot start $work/no\\x0A\\x1Bsuch: No such file or directory" "${e}cannot start .*: No such file or directory" "" \
      --tap --junit "$work/report.xml" "$work/no"$'\n\e'"such"
    row junit_odd_path 0 "$sound" "" "" --junit "$work/new"$'\n'"line/re port\\.xml" CASE:sound
    row junit_unwritable_tap 99 "TAP version 13
# $r1
ok 1 - $name1
# $r2
ok 2 - $name2
Bail out! cannot write the JUnit report to $work/none/x\\x0Ay.xml (No such file or directory)" \
      "${e}cannot write the JUnit report to .*/none/x\\\\x0Ay\.xml \(No such file or directory\)" "" --tap --junit "$work/none/x"$'\n'"y.xml" CASE:sound
    row option_word 99 "" "${e}unknown option '--\\\\x1B\[2J'; try 'verdict_reader --help'" "" $'--\e[2J' CASE:sound
    ;;
  *)
    echo "unknown class $class"
    exit 2
    ;;
esac

echo "$class: $((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
