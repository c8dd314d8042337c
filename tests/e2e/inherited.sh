#!/usr/bin/env bash
# usage: inherited.sh CLASS [EMULATOR...] PROGRAM
# The built program started as odd parents start it, one class of inherited state at a time:
# signals, descriptors, limits, environment, directory, timers or paths. Each case must show both
# verdicts, right, and exit 0; where its stderr goes nowhere, the trace must show both lines
# written there. FAKE_DISPLAY, when set, names the fake display of box_faults.sh, for the cases
# that need a display that never answers.
set -u
class=$1
shift
program=("$@")
here=$(cd "$(dirname "$0")" && pwd)
inherit=("$here/inherit.pl")
expected=$here/sound_platform.txt
work=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && exec {to_fake}>&- && wait "$fake_pid"
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work" ${plain:+"$plain"}
}
trap cleanup EXIT

failures=0
failed_before=0
runs=0
fail() {
  echo "FAIL $class/$1: $2"
  for file in out err; do [ -s "$work/$file" ] && { echo "--- $file"; head -c 2000 "$work/$file"; echo; }; done
  failures=$((failures + 1))
}

# Runs one case: NAME, OUTCOME, then a shell snippet that starts the program ("$@"), redirecting
# what it means to; by default stdin is /dev/null and stdout and stderr are read. OUTCOME is
#   sound   status 0, nothing on stdout, both right verdicts on stderr
#   unseen  status 0, and the trace shows both right verdicts written to descriptor 2
#   alarm   ended by SIGALRM, the caller's own alarm, before any verdict
#   refused status 99 and one line on stderr that says why, before any verdict
run_case() {
  judge_case "$@"
  [ "$failures" -eq "$failed_before" ] && echo "ok $class/$1 ($2)"
}
judge_case() {
  local name=$1 outcome=$2 how=$3 status
  runs=$((runs + 1))
  failed_before=$failures
  : >"$work/out" >"$work/err" >"$work/trace"
  if [ "$outcome" = unseen ]; then
    how="strace -f -qq -o ${work@Q}/trace -e trace=writev -e signal=none -s 64 $how"
  fi
  (set -- "${program[@]}" && cd "$work" && eval "$how") </dev/null >"$work/out" 2>"$work/err"
  status=$?
  case $outcome in
    sound)
      [ "$status" -eq 0 ] || { fail "$name" "exit status $status"; return; }
      [ -s "$work/out" ] && { fail "$name" "wrote to stdout"; return; }
      cmp -s "$work/err" "$expected" || fail "$name" "stderr is not both right verdicts"
      ;;
    unseen)
      [ "$status" -eq 0 ] || { fail "$name" "exit status $status"; return; }
      for box in 1 2; do
        grep -q "writev(2, \[{iov_base=\"#$box\", iov_len=2}, {iov_base=\": \", iov_len=2}, {iov_base=\"It's right!\"" \
          "$work/trace" || fail "$name" "box #$box was not written to stderr: $(grep -c writev "$work/trace") writev"
      done
      ;;
    refused)
      [ "$status" -eq 99 ] || fail "$name" "exit status $status, not 99"
      grep -q '^protection_test: a standard descriptor is closed' "$work/err" || fail "$name" "no line that says why"
      grep -q '^#' "$work/err" && fail "$name" "a verdict shown"
      ;;
    alarm)
      [ "$status" -eq $((128 + $(kill -l ALRM))) ] || fail "$name" "exit status $status, not SIGALRM's"
      grep -q '^#' "$work/err" && fail "$name" "a verdict shown"
      ;;
  esac
}

# Like a sound case, with the program read while it waits for the silent display: the signals
# (numbers) given must then still be ignored, as nohup and a script's background jobs mean them.
# The snippet execs the program, so that it is the process read.
kept_ignored() {
  local name=$1 signals=$2 how=$3 before pid ignored wanted=0 status
  runs=$((runs + 1))
  failed_before=$failures
  : >"$work/out" >"$work/err"
  before=$(grep -c '^accepted$' "$work/fake")
  (set -- "${program[@]}" && cd "$work" && eval "$how") </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
  # Once the display has accepted the connection, the program waits in XOpenDisplay for 5 s.
  for _ in $(seq 300); do [ "$(grep -c '^accepted$' "$work/fake")" -gt "$before" ] && break; sleep 0.1; done
  ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$pid/status")
  for signal in $signals; do wanted=$((wanted | 1 << (signal - 1))); done
  wait "$pid"
  status=$?
  [ $((16#${ignored:-0} & wanted)) -eq "$wanted" ] || fail "$name" "ignored while it waits: $ignored"
  [ "$status" -eq 0 ] || fail "$name" "exit status $status"
  cmp -s "$work/err" "$expected" || fail "$name" "stderr is not both right verdicts"
  [ "$failures" -eq "$failed_before" ] && echo "ok $class/$name (sound, still ignored)"
}

# A display that accepts the connection and never answers: the box waits 5 s for it, then is text.
silent_display() {
  [ -n "${FAKE_DISPLAY:-}" ] || return 1
  if [ -z "$fake_pid" ]; then
    mkfifo "$work/to_fake"
    "$FAKE_DISPLAY" path silent <"$work/to_fake" >"$work/fake" &
    fake_pid=$!
    exec {to_fake}>"$work/to_fake"
    for _ in $(seq 300); do [ -s "$work/fake" ] && break; sleep 0.1; done
  fi
  display=:$(head -1 "$work/fake")
  [ "$display" != : ]
}

# Under an emulator (qemu-user) some cases are the emulator's, not the program's: each skips, saying why.
emulated=
[ "${#program[@]}" -gt 1 ] && emulated=yes
skip() { echo "SKIP $class/$1: $2"; }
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
grep -q '^SigIgn:' /proc/self/status || no_signal_status="/proc/PID/status shows no SigIgn line"
sanitized=
[ -n "$(nm -u "${program[-1]}" 2>/dev/null | grep __asan_init)" ] && sanitized=yes
case $class in
  signals)
    catchable=HUP,INT,QUIT,ILL,TRAP,ABRT,BUS,FPE,USR1,SEGV,USR2,PIPE,ALRM,TERM,CHLD,CONT,TSTP,TTIN,TTOU,URG,XCPU,XFSZ,VTALRM,PROF,WINCH,IO,SYS
    run_case none sound '"$@"'
    run_case ignored-fault-signals sound '"${inherit[@]}" ignore=SEGV,BUS,ILL,FPE -- "$@"'
    run_case ignored-pipe-alarm-child sound '"${inherit[@]}" ignore=PIPE,ALRM,CHLD -- "$@"'
    run_case ignored-hup-int-quit-term sound '"${inherit[@]}" ignore=HUP,INT,QUIT,TERM -- "$@"'
    run_case ignored-all sound '"${inherit[@]}" ignore=$catchable -- "$@"'
    run_case blocked-all sound '"${inherit[@]}" block=all -- "$@"'
    run_case blocked-and-ignored-all sound '"${inherit[@]}" block=all ignore=$catchable -- "$@"'
    run_case pending-pipe-alarm-usr1-term sound '"${inherit[@]}" pending=PIPE,ALRM,USR1,TERM -- "$@"'
    if [ -n "$emulated" ]; then
      skip pending-fault-signals "qemu-user takes a fault signal pending at exec for a fault of its own"
    else
      run_case pending-fault-signals sound '"${inherit[@]}" pending=SEGV,BUS,ILL,FPE -- "$@"'
    fi
    if silent_display; then
      run_case silent-display-blocked-all sound 'DISPLAY=$display "${inherit[@]}" block=all -- "$@"'
      run_case silent-display-pending-alarm sound 'DISPLAY=$display "${inherit[@]}" pending=ALRM -- "$@"'
      run_case silent-display-ignored-alarm sound 'DISPLAY=$display "${inherit[@]}" ignore=ALRM -- "$@"'
      if [ -n "$no_signal_status" ]; then
        platform_fault silent-display-ignored-hup-int-quit-term-kept "$no_signal_status"
      else
        kept_ignored silent-display-ignored-hup-int-quit-term-kept "$(kill -l HUP INT QUIT TERM)" \
          'DISPLAY=$display exec "${inherit[@]}" ignore=HUP,INT,QUIT,TERM block=all -- "$@"'
      fi
    fi
    ;;
  descriptors)
    run_case stdin-closed sound '"$@" <&-'
    run_case stdout-closed sound '"$@" >&-'
    run_case stdin-stdout-closed sound '"$@" <&- >&-'
    run_case stderr-closed unseen '"$@" 2>&-'
    run_case all-closed unseen '"$@" <&- >&- 2>&-'
    run_case stdin-a-directory sound '"$@" </'
    run_case stdout-a-directory sound '"$@" 1</'
    run_case stderr-a-directory unseen '"$@" 2</'
    run_case stdout-full sound '"$@" >/dev/full'
    run_case stderr-full unseen '"$@" 2>/dev/full'
    run_case stdout-a-pipe-with-no-reader sound '"${inherit[@]}" broken=1 -- "$@"'
    run_case stderr-a-pipe-with-no-reader unseen '"${inherit[@]}" broken=2 -- "$@"'
    run_case stdin-write-only sound '"$@" 0>/dev/null'
    # Where /dev/null cannot be opened, as in a bare chroot, a file in memory stands in; where
    # neither can be had, the program refuses to run. NO_DEV_NULL names the preloaded library that
    # stages it, on a build that runs natively.
    if [ -n "${NO_DEV_NULL:-}" ]; then
      # ld.so splits LD_PRELOAD at spaces and colons, and the build's path or TMPDIR may hold
      # either: the library is preloaded from a copy in a folder of a plain name.
      case $work in
        *[!A-Za-z0-9_./-]*) plain=$(mktemp -d /tmp/inherited.XXXXXX) ;;
        *) plain=$work ;;
      esac
      cp "$NO_DEV_NULL" "$plain/no_dev_null.so"
      NO_DEV_NULL=$plain/no_dev_null.so
      run_case no-dev-null-stdin-closed sound 'LD_PRELOAD=$NO_DEV_NULL "$@" <&-'
      run_case no-dev-null-all-closed unseen 'env LD_PRELOAD=$NO_DEV_NULL "$@" <&- >&- 2>&-'
      run_case no-dev-null-no-memory-file refused 'LD_PRELOAD=$NO_DEV_NULL NO_MEMFD=1 "$@" <&-'
    fi
    ;;
  limits)
    run_case open-files-8 sound '(ulimit -n 8 && exec "$@")'
    run_case open-files-hard-limit sound '(ulimit -n "$(ulimit -Hn)" && exec "$@")'
    if [ -n "$no_sigpending_zero" ]; then
      platform_fault pending-signals-0 "$no_sigpending_zero"
    else
      run_case pending-signals-0 sound '(ulimit -i 0 && exec "$@")'
    fi
    # The limit counts threads, and binds every user but root: qemu-user's own thread is refused.
    if [ -n "$emulated" ] && [ "$(id -u)" -ne 0 ]; then
      skip processes-0 "qemu-user starts a thread of its own, which no user but root may with a limit of 0 processes"
    else
      run_case processes-0 sound '(ulimit -u 0 && exec "$@")'
    fi
    if [ -n "$sanitized" ]; then
      skip address-space-256M "the sanitizer reserves terabytes of shadow memory"
    elif [ -n "$emulated" ]; then
      skip address-space-256M "qemu-user reserves the guest's whole address space itself"
    else
      run_case address-space-256M sound '(ulimit -v 262144 && exec "$@")'
    fi
    # A guarded store that faults where the stack has no room left for the signal's frame: where
    # box #1 only just shows, box #2 must show too. Where that is moves with the build and its
    # environment, so it is found here: by bisection, the smallest soft stack limit at which box #1
    # shows, and since the limit counts whole pages, the most that the environment (at the stack's
    # top) can then grow by. The stack's start is kept in place; the kernel moves it by up to 8 KiB
    # a run otherwise.
    norandom=(setarch "$(uname -m)" -R)
    if [ -n "$emulated" ]; then
      skip smallest-stack "qemu-user gives the guest a stack of its own, whatever the limit"
    elif ! command -v prlimit >/dev/null || ! "${norandom[@]}" true 2>/dev/null; then
      skip smallest-stack "prlimit is missing, or setarch -R is refused, which keeps the stack's start in place"
    else
      # In KiB: box #1 must show at high, as it does under any usual limit.
      low=0 high=8192
      hard=$(ulimit -H -s)
      [ "$hard" != unlimited ] && [ "$hard" -lt "$high" ] && high=$hard
      # Whether box #1 shows under a soft stack limit of $1 KiB, with $2 bytes more environment.
      shows_box1() {
        local bytes=$(($1 * 1024)) padding
        printf -v padding '%*s' "$2" ''
        (set -- "${program[@]}" && cd "$work" && STACK_PADDING=$padding "${norandom[@]}" prlimit --stack="$bytes": "$@") \
          </dev/null 2>&1 >/dev/null | grep -q '^#1: '
      }
      if shows_box1 "$high" 0; then
        while [ $((high - low)) -gt 1 ]; do
          middle=$(((low + high) / 2))
          if shows_box1 "$middle" 0; then high=$middle; else low=$middle; fi
        done
        # In bytes: box #1 shows with none, and with as much as the whole limit it cannot.
        fits=0 too_much=$((high * 1024))
        while [ $((too_much - fits)) -gt 1 ]; do
          middle=$(((fits + too_much) / 2))
          if shows_box1 "$high" "$middle"; then fits=$middle; else too_much=$middle; fi
        done
        echo "limits: box #1 shows from a soft stack limit of $high KiB, with at most $fits bytes more environment"
        printf -v padding '%*s' "$fits" ''
        run_case smallest-stack sound 'STACK_PADDING=$padding "${norandom[@]}" prlimit --stack=$((high * 1024)): "$@"'
      else
        runs=$((runs + 1))
        fail smallest-stack "no box #1 under a soft stack limit of $high KiB"
      fi
    fi
    if silent_display; then
      if [ -n "$no_sigpending_zero" ]; then
        platform_fault silent-display-pending-signals-0 "$no_sigpending_zero"
      else
        run_case silent-display-pending-signals-0 sound '(ulimit -i 0 && DISPLAY=$display exec "$@")'
      fi
      run_case silent-display-open-files-8 sound '(ulimit -n 8 && DISPLAY=$display exec "$@")'
    fi
    ;;
  environment)
    big=$(head -c 100000 /dev/zero | tr '\0' x)
    many=()
    for n in $(seq 2000); do many+=("V$n=$n"); done
    run_case empty sound 'env -i "$@"'
    run_case huge sound 'env BIG="$big" "${many[@]}" "$@"'
    run_case no-home-tmpdir-path sound 'env -u HOME -u TMPDIR -u PATH "$@"'
    run_case odd-home-tmpdir-path sound 'HOME=$'"'"'/no\nwhere'"'"' TMPDIR=/nonexistent PATH=:::. "$@"'
    run_case empty-home-tmpdir-path sound 'HOME= TMPDIR= PATH= "$@"'
    run_case display-empty sound 'DISPLAY= "$@"'
    run_case display-without-server sound 'DISPLAY=:65000 "$@"'
    run_case display-nonsense sound 'DISPLAY=$'"'"'\e[31m::\n'"'"' "$@"'
    run_case display-odd-authority sound 'DISPLAY=:65000 XAUTHORITY=/dev/full "$@"'
    run_case locale-nonsense sound 'LC_ALL=xx_XX.bogus LANG=C.nonsense "$@"'
    ;;
  directory)
    mkdir -p "$work/locked" "$work/gone"
    chmod 0111 "$work/locked"
    run_case unreadable sound 'cd locked && "$@"'
    run_case removed sound 'cd gone && rmdir ../gone && "$@"'
    run_case root sound 'cd / && "$@"'
    ;;
  timers)
    run_case alarm-far sound '"${inherit[@]}" alarm=1000 -- "$@"'
    run_case interval-far sound '"${inherit[@]}" interval=1000 -- "$@"'
    run_case alarm-pending sound '"${inherit[@]}" pending=ALRM -- "$@"'
    if silent_display; then
      run_case silent-display-alarm-ignored sound 'DISPLAY=$display "${inherit[@]}" ignore=ALRM alarm=1 -- "$@"'
      run_case silent-display-interval-blocked sound 'DISPLAY=$display "${inherit[@]}" block=ALRM interval=1 -- "$@"'
      run_case silent-display-alarm-default alarm 'DISPLAY=$display "${inherit[@]}" alarm=1 -- "$@"'
    fi
    ;;
  paths)
    # The program copied under odd names, started by its whole path and by a relative one.
    for dir in "with space" $'new\nline' "..." 'back\slash' $'\e[31m' "-dash"; do
      mkdir -p "$work/$dir"
      cp "${program[-1]}" "$work/$dir/protection_test"
      name=$(printf %q "$dir")
      run_case "whole-path-$name" sound '"${@:1:$#-1}" "$work/$dir/protection_test"'
      run_case "relative-path-$name" sound 'cd -- "$dir" && "${@:1:$#-1}" ./protection_test'
    done
    run_case argv0-newline sound '"${inherit[@]}" argv0=$'"'"'\n'"'"' -- "$@"'
    run_case argv0-empty sound '"${inherit[@]}" argv0= -- "$@"'
    ;;
  *)
    echo "usage: inherited.sh signals|descriptors|limits|environment|directory|timers|paths [EMULATOR...] PROGRAM"
    exit 2
    ;;
esac
echo "$class: $runs runs, $failures failure(s)"
[ "$failures" -eq 0 ]
