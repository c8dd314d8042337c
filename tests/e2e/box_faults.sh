#!/usr/bin/env bash
# usage: box_faults.sh PROGRAM DESTROY-WINDOW NO-FONT-AUDIT-MODULE FAKE-DISPLAY
# The built program when a box cannot be shown, or goes away by other means than the person:
# each such box counts as dismissed. In every case both checks run, the region is released, the
# exit status is 0 and stderr holds only our own lines. Each run is traced with strace, which
# shows the release and the writes that went nowhere.
set -u
program=$1
destroy=$2
no_font=$3
fake_display=$4
needs="xdotool strace script"
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
traced=(strace -qq -o "$work/trace" -s 64 -e trace=writev,munmap -e signal=none "$program")
right1="#1: It's right! (information)"
right2="#2: It's right! (information)"

# Polls, with a generous deadline, until the box with this caption has taken the focus: the
# program then has it up and waits in it. Prints its window id.
await_box() {
  local caption=$1 id=
  for _ in $(seq 300); do
    id=$(xdotool search --name "^$caption\$" 2>/dev/null | head -1)
    if [ -n "$id" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits, with a generous deadline, for the run in the background ($pid) to end, then judges it:
# the exit status, stderr against the lines given (none for an empty stderr), and the release.
judge() {
  local name=$1 status expected
  shift
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: still running"
    # strace ignores SIGTERM: end the program under it.
    kill "$(pgrep -P "$pid")"
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  expected=$(printf '%s\n' "$@")
  [ "$(cat "$work/err")" = "$expected" ] || fail "$name: stderr is $(od -c "$work/err" | head -3)"
  grep -q '^munmap(0x[0-9a-f]*, 1052672) *= 0$' "$work/trace" || fail "$name: the region was not released"
}

# stderr a pipe whose reader has gone: both writes fail, with EPIPE, and nothing else happens.
mkfifo "$work/pipe"
exec 3<>"$work/pipe" 4>"$work/pipe" 3<&-
: >"$work/err"
env -u DISPLAY "${traced[@]}" </dev/null 2>&4 &
pid=$!
exec 4>&-
judge broken-pipe
for box in 1 2; do
  grep -q "^writev(2, \[{iov_base=\"#$box\".*= -1 EPIPE" "$work/trace" || fail "broken-pipe: box #$box not tried"
done

# stdin a terminal, stderr a file: nobody would see a prompt, so none is written or waited for.
# A chroot without /dev/pts has no pseudo-terminal to give: outside CI the case skips, saying so.
if ! no_terminal=$(script -qec true /dev/null </dev/null 2>&1 >/dev/null); then
  if [ -n "${PROTECTION_TEST_NO_SKIP:-}" ]; then
    fail "terminal-stdin-only: no pseudo-terminal here: $no_terminal"
  else
    echo "SKIP terminal-stdin-only: no pseudo-terminal here: $no_terminal"
  fi
else
  script -qec "env -u DISPLAY ${traced[*]@Q} 2>${work@Q}/err" /dev/null </dev/null >/dev/null &
  pid=$!
  judge terminal-stdin-only "$right1" "$right2"
fi

# Another client destroys box #1: it counts as dismissed, and box #2 is an X11 box as usual.
"${traced[@]}" </dev/null 2>"$work/err" &
pid=$!
if id=$(await_box "#1"); then
  "$destroy" "$id"
  if await_box "#2" >/dev/null; then xdotool key Return; else fail "destroyed: no box #2"; fi
else
  fail "destroyed: no box #1"
fi
judge destroyed

# Descriptors 0-2 closed: /dev/null holds each one's place, so that the connection to the display,
# and the line that a text box writes to stderr, are never each other.
"$program" <&- >&- 2>&- &
pid=$!
if await_box "#1" >/dev/null; then
  for fd in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "closed: descriptor $fd is $(readlink "/proc/$pid/fd/$fd")"
  done
  xdotool key Return
  if await_box "#2" >/dev/null; then xdotool key Return; else fail "closed: no box #2"; fi
else
  fail "closed: no box #1"
fi
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { fail "closed: still running"; kill "$pid"; }
wait "$pid" || fail "closed: exit status $?"

# A display with no font to give: the boxes cannot be drawn there, and are text boxes.
strace -E LD_AUDIT="$no_font" "${traced[@]:1}" </dev/null 2>"$work/err" &
pid=$!
judge no-font "$right1" "$right2"

# The X server goes while box #1 is up: it counts as dismissed, and box #2 is a text box.
"${traced[@]}" </dev/null 2>"$work/err" &
pid=$!
if await_box "#1" >/dev/null; then
  kill "$xvfb_pid"
else
  fail "display-lost: no box #1"
fi
judge display-lost "$right2"

# A display that stops answering: box #1 gives up on it and is a text box, and box #2 is one at
# once, having not connected again. Silent from the start, in each way that libxcb finds a
# display; silent once it has answered the connection's set-up (XOpenDisplay then waits for a
# reply); silent once the display is open, at the box's font, which the deadline covers too; and
# gone once it has answered the set-up, so that the next write fails with EPIPE, which must not end the
# program. Each case: DISPLAY (N is the fake display's number), what the fake display
# listens on, and how it behaves.
fake_cases=(
  ":N path silent"          # the socket in /tmp/.X11-unix, where there is no abstract one
  ":N abstract silent"      # Linux's abstract socket, which libxcb tries first
  "localhost:N tcp silent"  # TCP, as ssh forwards a display (port 6000 + N)
  ":N tcp silent"           # TCP again, where libxcb turns when no local socket answers
  ":N path set-up-only"
  ":N path until-font"
  ":N path set-up-then-gone"
)
for case in "${fake_cases[@]}"; do
  read -r display listens behaves <<<"$case"
  name="$listens-$behaves ($display)"
  # The fake display ends when its stdin, a FIFO held open here, closes.
  rm -f "$work/to_fake" && mkfifo "$work/to_fake"
  "$fake_display" "$listens" "$behaves" <"$work/to_fake" >"$work/fake" &
  fake_pid=$!
  exec {to_fake}>"$work/to_fake"
  number=
  for _ in $(seq 300); do
    number=$(head -1 "$work/fake")
    [ -n "$number" ] || ! kill -0 "$fake_pid" 2>/dev/null && break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    fail "$name: no fake display"
    exec {to_fake}>&-
    continue
  fi
  DISPLAY=${display/N/$number} strace -qq -o "$work/trace" -s 64 -e trace=writev,munmap,connect,close -e signal=none \
    "$program" </dev/null 2>"$work/err" &
  pid=$!
  judge "$name" "$right1" "$right2"
  # A connection whose set-up failed is closed before box #1 is shown as text; one that became a
  # Display is abandoned with it, as when the display is lost.
  leaked=
  [ "$behaves" = silent ] && leaked=$(awk '/^connect\(/ && / = 0$/ { sub(/^connect\(/, ""); sub(/,.*/, ""); open[$0] = 1 }
    /^close\(/ && / = 0$/ { sub(/^close\(/, ""); sub(/\).*/, ""); delete open[$0] }
    /^writev\(2, \[\{iov_base="#1"/ { for (fd in open) printf "%s ", fd; exit }' "$work/trace")
  [ -z "$leaked" ] || fail "$name: descriptors left open: $leaked"
  exec {to_fake}>&-
  wait "$fake_pid"
  seen=$(grep -c '^accepted$' "$work/fake")
  [ "$seen" -eq 1 ] || fail "$name: $seen connections, not 1"
done

echo "$((6 + ${#fake_cases[@]})) runs, $failures failure(s)"
[ "$failures" -eq 0 ]
