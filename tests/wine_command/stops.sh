#!/usr/bin/env bash
# usage: stops.sh BITS READER.exe FAKE.exe X11-PREFIX NULL-PREFIX
# The Wine command with real Wine and this build's reader, for the build's architecture: each stop,
# as a terminal's Ctrl+C (SIGINT to the process group, the one that reached start.exe rather than
# the reader when both Wines are installed), as a CI's timeout (SIGTERM to the command) and while
# the prefix is made; within 5 s the command has exited 99 with this run's report, no process of
# the run is left, and the test's own TMPDIR and HOME are empty. Then a given prefix, X11-PREFIX,
# in which the command writes no setting and leaves the prefix's own wineserver running; and a stop
# in NULL-PREFIX, a given prefix whose server is up, which ends the run and leaves that server.
set -u
bits=$1 reader=$2 fake=$3 given=$4 null=$5
here=$(cd "$(dirname "$0")" && pwd)
command=${PROTECTION_TEST_WINE:-$here/../../build/linux/protection-test-wine}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset WINEPREFIX DISPLAY WAYLAND_DISPLAY
# The TMPDIR that the test was given, set or not: the null prefix's server was started with it, and
# Debian 12's Wine looks for a server's socket in TMPDIR.
[ -n "${TMPDIR+set}" ] && given_tmpdir=$TMPDIR
# The run's label: win32 or win64 under x86 Wine, arm64 under an arm64 machine's.
run=win$bits
[ "$bits" = arm64 ] && run=arm64
export "VERDICT_READER_${bits^^}=$reader" TMPDIR=$work/tmp HOME=$work/home
# The test's own TMPDIR and HOME, emptied before each stop and checked after it.
own=("$work/tmp" "$HOME")
failures=0 cases=0 failed=
fail() {
  echo "FAIL $name: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  [ "$failed" = "$name" ] && return
  failed=$name
  failures=$((failures + 1))
}
# Every process of a case carries its token, which Wine passes on to what it starts.
left_running() { grep -l -s -z -x -F "STOP_TOKEN=$token" /proc/[0-9]*/environ; }
# usage: stop NAME SIGNAL command|group READY EXPECTED: the run of a program that hangs after box
# #1, stopped once READY (a function) holds; EXPECTED is the stop's line on stderr.
stop() {
  name=$1
  local signal=$2 target=$3 ready=$4 said=$5 tries=6000 started
  cases=$((cases + 1))
  token=token-$$-$cases
  rm -rf "${own[@]}"
  mkdir -p "${own[@]}"
  # The last case's output is gone before this one starts: its box line, read before the new run
  # had made its own file, would have this case stop a command that had not started yet.
  rm -f "$work/out" "$work/err" "$work/report.xml"
  # In a group of its own, with SIGINT and SIGQUIT not ignored, as a terminal or a CI starts it.
  # shellcheck disable=SC2016  # perl's variables
  STOP_TOKEN=$token setsid perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec { $ARGV[0] } @ARGV' \
    "$command" --arch "$bits" --tap --junit "$work/report.xml" "$fake" hang "$token" </dev/null >"$work/out" 2>"$work/err" &
  local pid=$!
  # A fresh prefix takes seconds under x86 Wine and minutes under arm64 Wine in an emulated machine.
  until "$ready" || ! kill -0 "$pid" 2>/dev/null || [ "$((tries -= 1))" -lt 0 ]; do sleep 0.1; done
  # In microseconds, as integers: a guest's root may have no bc.
  started=${EPOCHREALTIME/[.,]/}
  case $target in
    command) kill -s "$signal" "$pid" ;;
    group) kill -s "$signal" -- "-$pid" ;;
  esac
  # The bound that the command promises, on the event itself: it has exited.
  tries=50
  while kill -0 "$pid" 2>/dev/null && [ "$((tries -= 1))" -ge 0 ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running 5 s after SIG$signal"
    kill -KILL "$pid"
  fi
  wait "$pid"
  local status=$? ended=${EPOCHREALTIME/[.,]/} tenths
  tenths=$(((10#$ended - 10#$started) / 100000))
  echo "$name: ended $((tenths / 10)).$((tenths % 10)) s after SIG$signal"
  local leftovers
  leftovers=$(left_running)
  if [ "$status" -ne 99 ]; then
    fail "status $status, expected 99"
  elif [ -n "$leftovers" ]; then
    fail "left running: $(for file in $leftovers; do tr '\0' ' ' <"${file%/environ}/cmdline"; echo; done)"
    leftovers=${leftovers//\/environ/}
    # shellcheck disable=SC2086  # one word for each process
    kill -KILL ${leftovers//\/proc\//}
  elif [ -n "$(find "${own[@]}" -mindepth 1)" ]; then
    fail "left in TMPDIR or HOME: $(find "${own[@]}" -mindepth 1 -maxdepth 3)"
  elif ! grep -qx "protection-test-wine: $said" "$work/err"; then
    fail "stderr does not say: $said"
  elif [ "$(tail -n 1 "$work/out")" != "Bail out! $said" ]; then
    fail "the TAP does not end in: Bail out! $said"
  elif ! grep -q "<error message=\"${said//\'/&apos;}\"/>" "$work/report.xml"; then
    fail "the report does not give the stop"
  fi
}
boxed() { grep -q -s "^# $run: #1" "$work/out"; }
stop "Ctrl+C during the run" INT group boxed \
  "interrupted by SIGINT during the $run run; the reader and its program were ended"
stop "a CI's timeout during the run" TERM command boxed \
  "interrupted by SIGTERM during the $run run; the reader and its program were ended"
# The prefix is being made while wineboot runs.
making() {
  local file
  for file in $(left_running); do
    grep -q -s -a wineboot "${file%/environ}/comm" "${file%/environ}/cmdline" && return 0
  done
  return 1
}
stop "Ctrl+C while the prefix is made" INT group making \
  "interrupted by SIGINT while the Wine prefix was being made; it was removed"

# A process that runs, and is not a zombie that its parent has not reaped yet.
alive() { [ -n "$1" ] && grep -q -s '^State:[[:space:]]*[^Z[:space:]]' "/proc/$1/status"; }
# The server of a prefix, by its WINEPREFIX. usage: server_of PREFIX
server_of() {
  local file
  while IFS= read -r file; do
    case $(cat "${file%/environ}/comm" 2>/dev/null) in wineserver*) file=${file%/environ} && echo "${file#/proc/}" ;; esac
  done < <(grep -l -s -z -x -F "WINEPREFIX=$1" /proc/[0-9]*/environ)
}

# A given prefix, with the X11 driver and a wineserver of its own already up: the command reads its
# driver, sets neither the null driver nor the crash dialog there, and leaves its server running.
name="a given prefix"
cases=$((cases + 1))
# The environment is the user's as it is, with a given prefix: no TMPDIR, which Debian 13's Wine
# cannot start with where /run/user/UID does not exist.
unset TMPDIR
"$here/../windows/wine_prefix.sh" make "$given" || exit 1
export WINEPREFIX=$given WINEDEBUG=-all
setsid wineserver -p </dev/null >/dev/null 2>&1
server=$(server_of "$given")
settings() { grep -h -e '^"Graphics"=' -e '^"ShowCrashDialog"=' "$given"/*.reg; }
before=$(settings)
"$command" --arch "$bits" </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 77 ]; then
  fail "status $status, expected 77 (no display, and the X11 driver)"
elif ! grep -qx "protection-test-wine: WINEPREFIX=$given, graphics driver: x11" "$work/err"; then
  fail "the driver found is not said"
elif [ "$(settings)" != "$before" ] || settings | grep -q -x '"Graphics"="null"'; then
  fail "the prefix's settings changed: $before, then $(settings)"
elif ! alive "$server"; then
  fail "the prefix's own wineserver is gone"
fi
"$here/../windows/wine_prefix.sh" stop "$given"

# Stopped in a given prefix, the null driver's, whose server the tests started: what the run
# started is ended, and the prefix's server stays. The run has the TMPDIR that the server was
# started with, as a user's own runs in that prefix do; with another, its Wine would look for the
# server elsewhere and start one of its own.
# Wine's menu builder, which the desktop starts in a given prefix as the user has it, writes its
# folders into HOME: off here, as in the tests' own prefixes, so that HOME holds only the command's.
server=$(server_of "$null")
[ -n "${given_tmpdir+set}" ] && export TMPDIR=$given_tmpdir
WINEPREFIX=$null WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" stop "SIGTERM in a given prefix" TERM command boxed \
  "interrupted by SIGTERM during the $run run; the reader and its program were ended"
if ! alive "$server"; then
  fail "the given prefix's own wineserver is gone"
fi

echo "$((cases - failures)) of $cases cases passed"
[ "$failures" -eq 0 ]
