#!/usr/bin/env bash
# usage: inherited.sh CLASS COMMAND
# What the Wine command inherits, one class of start-up state at a time (descriptors, limits,
# environment, directory, timers, paths): each case gives the judged status, 0 for the sound run of
# a stand-in Wine, or 99 with a line that says why; never a wrong 0, and never a status of a signal.
# The stand-in makes a prefix at once and runs a sound reader, so each case costs a fraction of a
# second; with STAND_IN_SECONDS it takes that long over the reader, and with STAND_IN_LINES it
# writes that many lines of progress before its results, which the command must read.
set -u
class=$1 command=$2
# The cases of an ordinary user run what is in this folder, so it is in /tmp, whatever TMPDIR is:
# the user may not reach TMPDIR, nor the source tree (a clone in root's home, of mode 700).
work=$(mktemp -d /tmp/wine_command_inherited.XXXXXX)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
stand_in=$work/bin
mkdir "$stand_in"
cat >"$stand_in/wine" <<'EOF'
#!/bin/bash
case ${1-} in
  wineboot | reg) exit 0 ;;
  winepath)
    echo "Z:${3//\//\\}"
    exit 0
    ;;
esac
shift
case " $* " in *" --version "*) echo "verdict_reader 1.2.0" && exit 0 ;; esac
sleep "${STAND_IN_SECONDS:-0}"
[ -n "${STAND_IN_LINES-}" ] && seq -f "progress %g" "$STAND_IN_LINES"
echo "#1: It's right! (information)"
echo "#2: It's right! (information)"
# A Windows name as Wine maps it: drive Z: is the root, drive C: the prefix's drive_c.
unix() {
  local name=${1//\\//}
  case $name in
    [Zz]:*) echo "${name:2}" ;;
    [Cc]:*) mkdir -p "$WINEPREFIX/drive_c" && echo "$WINEPREFIX/drive_c${name:2}" ;;
  esac
}
printf 'status 0\ncheck 1 right %s\ncheck 2 right %s\ndiagnosis\n' "#1: It's right! (information)" \
  "#2: It's right! (information)" >"$(unix "$VERDICT_READER_RESULTS_FILE")"
echo 0 >"$(unix "$VERDICT_READER_STATUS_FILE")"
EOF
printf '#!/bin/sh\nexit 0\n' >"$stand_in/wineserver"
touch "$stand_in/reader.exe"
cp "$command" "$stand_in/protection-test-wine"
# usage: timer.py PROF|VIRTUAL CPU-FILE COMMAND...: COMMAND with that timer at 0.02 s, as a launcher
# leaves it; its status is COMMAND's, and CPU-FILE gets the hundredths of a second that COMMAND's
# own process used (user time, and system time too for PROF), read from its zombie before it is
# reaped, so that no child of its is counted.
cat >"$work/timer.py" <<'EOF'
import os, signal, sys
timer, cpu, command = sys.argv[1], sys.argv[2], sys.argv[3:]
pid = os.fork()
if pid == 0:
    signal.setitimer(getattr(signal, "ITIMER_" + timer), 0.02, 0.02)
    os.execv(command[0], command)
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
with open(f"/proc/{pid}/stat") as stat:
    fields = stat.read().rsplit(")", 1)[1].split()
ticks = int(fields[11]) + (int(fields[12]) if timer == "PROF" else 0)
with open(cpu, "w") as out:
    print(ticks * 100 // os.sysconf("SC_CLK_TCK"), file=out)
status = os.waitpid(pid, 0)[1]
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
EOF
chmod 755 "$stand_in/wine" "$stand_in/wineserver"
chmod -R a+rX "$stand_in"
mkdir -m 1777 "$work/tmp"
export WINE=$stand_in/wine VERDICT_READER_32=$stand_in/reader.exe VERDICT_READER_64=$stand_in/reader.exe
export TMPDIR=$work/tmp
sound=""
for bits in 32 64; do sound+="win$bits: #1: It's right! (information)"$'\n'"win$bits: #2: It's right! (information)"$'\n'; done
sound=${sound%$'\n'}
# The cases of an ordinary user need root to become one; elsewhere they are left out, saying so.
unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
own_command=$stand_in/protection-test-wine
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  echo "left out, as it needs root to become an ordinary user: $1"
  return 1
}

passed=0 failed=0
# usage: case_of NAME STATUS STDERR-PATTERN SHELL-WORDS [ARGUMENT...]; the words run in bash, with
# the ARGUMENTs as $1..., with the command in
# $command and its stdout in out, its stderr in err (unless the words send them elsewhere). With
# status 0, stdout must be the sound run (when it is in out) and stderr empty; with 99, stderr is
# one line that matches STDERR-PATTERN.
case_of() {
  local name=$1 status=$2 pattern=$3 words=$4 got problem=
  rm -f "$work/out" "$work/err"
  touch "$work/out" "$work/err"
  chmod 666 "$work/out" "$work/err"
  (cd "$work" && command=$command sound=$sound work=$work bash -c "$words" case "${@:5}" >"$work/out" 2>"$work/err")
  got=$?
  [ -f "$work/status" ] && got=$(cat "$work/status") && rm -f "$work/status"
  [ "$got" = "$status" ] || problem+=" status $got, expected $status;"
  if [ "$status" = 0 ]; then
    [ ! -s "$work/out" ] || [ "$(cat "$work/out")" = "$sound" ] || problem+=" stdout is not the sound run;"
    [ ! -s "$work/err" ] || problem+=" stderr not empty;"
  elif [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -q -E "^protection-test-wine: $pattern" "$work/err"; then
    problem+=" stderr is not one line that matches '$pattern';"
  fi
  left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -printf '%P ')
  [ -z "$left" ] || problem+=" left in TMPDIR: $left;"
  if [ -n "$problem" ]; then
    echo "FAIL: $class: $name:$problem"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

case $class in
  descriptors)
    case_of "stdin closed" 0 "" '"$command" <&-'
    case_of "stdout closed" 0 "" '"$command" >&-'
    case_of "stderr closed" 0 "" '"$command" 2>&-'
    case_of "all three closed" 0 "" '"$command" <&- >&- 2>&-'
    case_of "stdin a directory" 0 "" '"$command" </'
    # The record of the run, lost: a 99 that says so, as the reader gives.
    case_of "stdout a full disk" 99 "cannot write to stdout \\(No space left on device\\)" '"$command" >/dev/full'
    case_of "stderr a full disk" 0 "" '"$command" 2>/dev/full'
    # The status goes to a file: the case's own stdout is the pipe, whose reader is gone at once.
    # What nobody reads misleads nobody: both runs are made, and the status is theirs.
    case_of "stdout a pipe with no reader, --tap" 0 "" \
      'perl -e '\''pipe(R, W) or die; close R; open(STDOUT, ">&", \*W) or die; close W; exec { $ARGV[0] } @ARGV'\'' \
         bash -c '\''"$0" --tap; echo $? >"$1/status"'\'' "$command" "$work"'
    ;;
  limits)
    case_of "open files, soft 16" 0 "" 'ulimit -S -n 16 && exec "$command"'
    case_of "open files, hard 16" 0 "" 'ulimit -n 16 && exec "$command"'
    case_of "file size, soft 0" 0 "" 'ulimit -S -f 0 && exec "$command"'
    as_root "processes, 64, unprivileged" &&
      command=$own_command case_of "processes, 64, unprivileged" 0 "" "ulimit -u 64 && exec ${unprivileged[*]} \"\$command\""
    ;;
  environment)
    case_of "empty" 0 "" 'exec env -i WINE="$WINE" VERDICT_READER_32="$VERDICT_READER_32" VERDICT_READER_64="$VERDICT_READER_64" "$command"'
    case_of "huge" 0 "" 'export HUGE=$(head -c 100000 /dev/zero | tr "\0" x); for i in $(seq 1000); do export "MANY_$i=$i"; done; exec "$command"'
    case_of "HOME unset" 0 "" 'exec env -u HOME "$command"'
    case_of "HOME missing" 0 "" 'HOME=/nonexistent exec "$command"'
    case_of "HOME relative" 0 "" 'HOME=home exec "$command"'
    case_of "TMPDIR unset" 0 "" 'unset TMPDIR; exec "$command"'
    case_of "TMPDIR empty" 0 "" 'TMPDIR= exec "$command"'
    case_of "TMPDIR relative" 0 "" 'cd "$TMPDIR" && TMPDIR=. exec "$command"'
    case_of "TMPDIR missing" 99 "cannot make a folder in /nonexistent \\(TMPDIR\\)$" 'TMPDIR=/nonexistent exec "$command"'
    case_of "PATH empty" 0 "" 'PATH= exec "$command"'
    case_of "PATH of no folder" 0 "" 'PATH=/nonexistent exec "$command"'
    case_of "WINE missing" 99 "no /nonexistent to run the readers with; " 'WINE=/nonexistent exec "$command"'
    ;;
  directory)
    # The shell itself says, as it starts there, that it cannot name its folder; the command
    # says nothing more.
    case_of "removed" 0 "" 'mkdir gone && cd gone && rmdir ../gone && "$command" 2>"$work/raw"
      status=$?; grep -v "^shell-init: " "$work/raw" >&2; exit $status'
    as_root "unreadable, unprivileged" && command=$own_command case_of "unreadable, unprivileged" 0 "" \
      "mkdir -m 0 closed && cd closed && exec ${unprivileged[*]} \"\$command\""
    ;;
  timers)
    # Each run takes a second over the reader, so that a timer would go off during it.
    export STAND_IN_SECONDS=1
    case_of "alarm pending" 0 "" 'exec perl -e '\''alarm 1; exec { $ARGV[0] } @ARGV'\'' "$command"'
    case_of "interval timers" 0 "" \
      'exec python3 -c '\''import os, signal, sys
for timer in signal.ITIMER_REAL, signal.ITIMER_VIRTUAL, signal.ITIMER_PROF:
    signal.setitimer(timer, 0.2, 0.2)
os.execv(sys.argv[1], sys.argv[1:])'\'' "$command"'
    # A CPU-time timer at 0.02 s, as a launcher may leave it, while the command reads a reader's
    # many lines. Only the command's first process holds it (fork clears a child's), and that one
    # waits for signals, using less CPU than one period: a command that kept the timers is caught
    # by the real-time one above, which the same start-up clears.
    for timer in PROF VIRTUAL; do
      STAND_IN_LINES=20000 case_of "ITIMER_$timer at 0.02 s, 20000 lines" 0 "" \
        'python3 "$1" "$2" "$work/cpu" "$command" | grep -v ": progress "; exit "${PIPESTATUS[0]}"' \
        "$work/timer.py" "$timer"
    done
    for signal in USR1 ALRM TERM HUP PIPE; do
      case_of "SIG$signal pending, blocked" 0 "" \
        "exec perl -e 'use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIG$signal)); kill $signal => \$\$; exec { \$ARGV[0] } @ARGV' \"\$command\""
    done
    ;;
  paths)
    odd="a b/c..d/e"$'\n'"f\\g"
    case_of "TMPDIR with a space, dots and a newline" 0 "" \
      'mkdir -p "$TMPDIR/a b/c..d/e"$'\''\n'\''"f" && TMPDIR="$TMPDIR/a b/c..d/e"$'\''\n'\''"f" "$command" && rm -r "$TMPDIR/a b"'
    for name in "report.xml" "out.d/r.e.p" "$odd/report.xml"; do
      case_of "--junit $name" 0 "" \
        'mkdir -p "$(dirname "$1")" && "$command" --junit "$1" && grep -q "<testsuites " "$1" && rm -r "${1%%/*}"' \
        "$name"
    done
    case_of "--junit Z:\\...\\out.d\\report" 0 "" \
      'mkdir out.d && "$command" --junit "Z:${work//\//\\}\\out.d\\report" && grep -q "<testsuites " out.d/report && rm -r out.d'
    case_of "WINE and the readers at odd paths" 0 "" \
      'mkdir -p "$1" && cp -p "$WINE" "${WINE%/*}/wineserver" "$1/" && WINE=$1/wine VERDICT_READER_32=$1/wineserver \
         VERDICT_READER_64=$1/wineserver "$command" && rm -r "${1%%/*}"' "$odd"
    ;;
  *)
    echo "usage: inherited.sh descriptors|limits|environment|directory|timers|paths COMMAND" >&2
    exit 2
    ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
