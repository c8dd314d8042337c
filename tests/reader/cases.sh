#!/usr/bin/env bash
# usage: cases.sh READER FAKE [RUNNER...]
# Runs READER (through RUNNER, wine or qemu say) against FAKE for each way that a program can
# misbehave, and checks the status, every line on stdout, the one line on stderr, and that nothing
# that the fake started is left running afterwards. EMULATOR, when set, is put in front of FAKE.
set -u
reader=$1 fake=$2
shift 2
runner=("$@")
read -r -a emulator <<<"${EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

right1="#1: It's right! (information)"
right2="#2: It's right! (information)"
expected="expected a box captioned \"#[12]\", saying \"It's right!\" with the information icon or \"It's wrong!\" with the error icon, and the button \"OK\""

failures=0 runs=0
fail() {
  echo "FAIL $name: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  failures=$((failures + 1))
}

# expect NAME STATUS STDOUT STDERR-PATTERN [ARGUMENT...]: STDOUT is the whole of it, its lines
# joined by newlines; STDERR-PATTERN an extended regular expression for its one line, or empty
# for no line at all. Every run of the fake carries a token of its own, which any process that it
# started carries too.
expect() {
  name=$1 status=$2 stdout=$3 stderr=$4
  shift 4
  runs=$((runs + 1))
  local token="token-$$-$runs-$RANDOM"
  local words=()
  for word in "$@"; do
    case $word in
      CASE:*) words+=("${emulator[@]}" "$fake" "${word#CASE:}" "$token") ;;
      *) words+=("$word") ;;
    esac
  done
  # A reader that does not return at all is the worst failure: bound it well past any timeout.
  timeout -k 5 300 "${runner[@]}" "$reader" "${words[@]}" </dev/null >"$work/out" 2>"$work/err"
  local got=$?
  # Byte for byte: the Windows reader's lines end in LF alone, as the Linux reader's do.
  if [ "$got" -ne "$status" ]; then
    fail "status $got, expected $status"
  elif [ "$(cat "$work/out")" != "$stdout" ]; then
    fail "stdout differs; expected:"$'\n'"$stdout"
  elif [ -z "$stderr" ] && [ -s "$work/err" ]; then
    fail "expected nothing on stderr"
  elif [ -n "$stderr" ] && { [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eqx -- "$stderr" "$work/err"; }; then
    fail "expected one line on stderr matching: $stderr"
  fi
  # The reader has ended whatever the fake started before it returned; allow the system a
  # generous while to take the processes down.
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

# Whether /proc lists no thread of a process whose first thread has ended while another runs on: a
# Python whose first thread leaves by pthread_exit, its second asleep.
threads_unlisted() {
  /usr/bin/python3 -c 'import ctypes, threading, time
threading.Thread(target=time.sleep, args=(30,)).start()
ctypes.CDLL(None).pthread_exit(None)' </dev/null >/dev/null 2>&1 &
  local pid=$! state="" listed deadline=$((SECONDS + 30))
  until state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null) && [ "$state" = Z ] || [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.05
  done
  listed=$(find "/proc/$pid/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$state" = Z ] && [ "$listed" -eq 0 ]
}

e='verdict_reader: '
expect sound 0 "$right1"$'\n'"$right2" "" CASE:sound
expect wrong 1 "$right1"$'\n'"#2: It's wrong! (error)" "${e}wrong: #2" CASE:wrong
expect not_a_verdict 99 "#1: Hello (information)" \
  "${e}box 1 is a box captioned \"#1\" saying \"Hello\" with the information icon and the buttons \"OK\"; $expected" \
  CASE:not_a_verdict
expect right_with_error_icon 99 "#1: It's right! (error)" \
  "${e}box 1 is a box captioned \"#1\" saying \"It's right!\" with the error icon and the buttons \"OK\"; $expected" \
  CASE:right_with_error_icon
expect out_of_order 99 "$right2" \
  "${e}box 1 is a box captioned \"#2\" saying \"It's right!\" with the information icon and the buttons \"OK\"; $expected" \
  CASE:out_of_order
expect three_boxes 99 "$right1"$'\n'"$right2"$'\n'"#3: It's right! (information)" \
  "${e}a third box appeared, a box captioned \"#3\" .*; expected two boxes" CASE:three_boxes
expect no_box 99 "" "${e}the program exited with status 0 after 0 boxes; expected two boxes, then status 0" CASE:no_box
# On Windows, MessageBoxA returns at once where windows can be made: that is the platform's fault.
expect refused_boxes 99 "" "${e}the program exited with status 0 after 0 boxes; expected two boxes, then status 0" \
  CASE:refused_boxes
case ${emulator[0]:-} in
  *qemu*)
    # What the reader reads is right, but it is not this case's: qemu's own line is the next "box".
    echo "skipped crash_after_first: qemu-user writes a line of its own to stderr for an uncaught signal" ;;
  *)
    expect crash_after_first 99 "$right1" \
      "${e}the program (died of signal 11|ended by exception 0xC0000005) after 1 box; expected two boxes, then status 0" \
      CASE:crash_after_first ;;
esac
expect nonzero_exit 99 "$right1"$'\n'"$right2" "${e}the program exited with status 3 after both boxes; expected status 0" \
  CASE:nonzero_exit
# The timeout holds for box 1 as well, and a busy machine may take seconds to start a Wine program.
expect hang 99 "$right1" "${e}no box 2 within 10 s; expected two boxes" --timeout 10 CASE:hang
expect cannot_start 99 "" "${e}cannot start .*" "$work/no such program"
# A name alone is never looked up in PATH, but the diagnosis says where PATH has it.
case " ${runner[*]} " in
  # Printed as any path in the diagnosis is: each backslash doubled.
  *wine*) expect on_path 99 "" "${e}cannot start cmd: .*; it is not looked up in PATH, so give its path: "'[A-Za-z]:\\\\windows\\\\system32\\\\cmd\.exe' cmd ;;
  *) expect on_path 99 "" "${e}cannot start sh: .*; it is not looked up in PATH, so give its path: /.*/sh" sh ;;
esac
# Once the program has exited, what it left running goes too.
expect daemon_then_sound 0 "$right1"$'\n'"$right2" "" CASE:daemon_then_sound

# An extended regular expression that matches Text alone.
literal() { sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }

case " ${runner[*]} " in
  *wine_null*) ;;
  *)
    # On Linux a box is a line of the program's output, so the program can write anything there:
    # bytes that cannot be printed, a line without end, a line on stdout.
    shown='#1: It'"'"'s\x00 right!\x01\\\x7F\xFF'
    expect unprintable 99 "$shown (information)" \
      "$(literal "${e}box 1 is a box captioned \"#1\" saying \"${shown#\#1: }\" with the information icon and the buttons \"OK\"; ")$expected" \
      CASE:unprintable
    expect endless_line 99 "#1: $(printf 'x%.0s' $(seq 4092))\\..." "${e}box 1 holds more than 4096 bytes; $expected" \
      CASE:endless_line
    # The cap is exact: a line of 4096 bytes before its LF is read whole, one of 4097 is cut.
    xs=$(printf 'x%.0s' $(seq 4092))
    expect line_4096 99 "#1: $xs" \
      "$(literal "${e}box 1 is a box captioned \"#1\" saying \"$xs\" with no icon and the buttons \"OK\"; ")$expected" CASE:line_4096
    expect line_4097 99 "#1: $xs\\..." "${e}box 1 holds more than 4096 bytes; $expected" CASE:line_4097
    expect box_on_stdout 99 "$right1"$'\n'"$right2"$'\n'"#3: It's right! (information)" \
      "${e}a third box appeared, a box captioned \"#3\" .*; expected two boxes" CASE:box_on_stdout
    # A daemon whose first thread has ended runs on in its other threads, though /proc shows it as a
    # zombie: it is ended too. The reader finds those threads in /proc/PID/task; where /proc lists
    # none for such a process, the case skips where the run's skips are read against the platform's
    # list (PROTECTION_TEST_FAULTS_LISTED) or anything may skip, and fails elsewhere (as
    # FaultMaySkip() in tests/posix/platform_probes.h).
    if threads_unlisted; then
      found="/proc/PID/task lists no thread of a process whose first thread has ended and whose others run"
      if [ -n "${PROTECTION_TEST_FAULTS_LISTED:-}" ] || [ -z "${PROTECTION_TEST_NO_SKIP:-}" ]; then
        echo "skipped threaded_daemon_then_sound: $found"
      else
        echo "FAIL threaded_daemon_then_sound: $found"
        runs=$((runs + 1)) failures=$((failures + 1))
      fi
    else
      expect threaded_daemon_then_sound 0 "$right1"$'\n'"$right2" "" CASE:threaded_daemon_then_sound
    fi
    # The hint names a PATH folder whose name holds a newline on the one line, escaped.
    mkdir "$work/new"$'\n'"line"
    cp "$fake" "$work/new"$'\n'"line/fake-on-path"
    PATH="$work/new"$'\n'"line:$PATH" expect on_path_newline 99 "" \
      "${e}cannot start fake-on-path: .*; it is not looked up in PATH, so give its path: .*/new\\\\x0Aline/fake-on-path" \
      fake-on-path
    # A display named to the reader is not the program's: its boxes would not reach the reader.
    DISPLAY=:12345 expect display_named 0 "$right1"$'\n'"$right2" "" CASE:display_named

    # The reader as a shell leaves it that starts children and then execs it: one child that runs
    # on, and one that leaves a child of its own behind as it ends, once the program runs. None of
    # them is the program's, so each outlives the reader, its subreaper or not.
    kept="kept-$$"
    saved=("${runner[@]}")
    runner=(bash -c '(exec -a "$0" sleep 300) &
      (until pgrep -f -- "$1 hang" >/dev/null; do sleep 0.1; done; (exec -a "$0" sleep 300) &) &
      shift; exec "$@"' "$kept" "$fake" "${saved[@]}")
    expect inherited 99 "$right1" "${e}no box 2 within 5 s; expected two boxes" --timeout 5 CASE:hang
    runner=("${saved[@]}")
    if [ "$(pgrep -c -f -- "^$kept ")" -ne 2 ]; then
      fail "the reader's own children did not outlive it: $(pgrep -a -f -- "^$kept ")"
    fi
    pkill -f -- "^$kept "
    ;;
esac

# The command line.
expect timeout_zero 99 "" "${e}--timeout takes a whole number of seconds from 1 to 86400, not '0'" --timeout 0 CASE:sound
expect timeout_too_long 99 "" "${e}--timeout takes a whole number of seconds from 1 to 86400, not '86401'" \
  --timeout=86401 CASE:sound
expect timeout_signed 99 "" "${e}--timeout takes a whole number of seconds from 1 to 86400, not '\\+5'" \
  --timeout +5 CASE:sound
expect timeout_huge 99 "" "${e}--timeout takes a whole number of seconds from 1 to 86400, not '4294967297'" \
  --timeout 4294967297 CASE:sound
expect timeout_missing 99 "" "${e}--timeout needs a number of seconds" --timeout
expect unknown_option 99 "" "${e}unknown option '--frobnicate'; try 'verdict_reader --help'" --frobnicate CASE:sound
expect longest_timeout 0 "$right1"$'\n'"$right2" "" --timeout=86400 CASE:sound
# After the program's name, every word is the program's own, options included.
expect program_options 1 "$right1"$'\n'"#2: It's wrong! (error)" "${e}wrong: #2" -- CASE:wrong --timeout 0

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
