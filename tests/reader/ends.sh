#!/usr/bin/env bash
# usage: ends.sh CLASS READER FAKE
# The Linux reader where what it writes to cannot take it, or where it starts with little room, one
# class at a time from a table of cases: "blocking" (a stdout that is a full pipe nobody reads, a
# report that is a FIFO) and "limits" (RLIMIT_FSIZE, RLIMIT_STACK, RLIMIT_AS and RLIMIT_DATA). Each
# must end within its time with its judged status or a 99 with one line that says why, write that
# status to VERDICT_READER_STATUS_FILE, leave no cut JUnit file, and leave nothing that the fake
# started running. EMULATOR, when set, is put in front of the reader and of the fake.
set -u
class=$1 reader=$2 fake=$3
read -r -a emulator <<<"${EMULATOR:-}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
qemu=${emulator[0]:-}
asan=$(nm -D "$reader" 2>/dev/null | grep -c __asan_init)

r1="#1: It's right! (information)"
e='verdict_reader: '
# A path as a part of an extended regular expression.
ere() { sed 's/[][\.*^$?+(){}|/]/\\&/g' <<<"$1"; }

failures=0 runs=0 failed=""
fail() {
  echo "FAIL $class/$name: $*"
  echo "--- stdout"; tail -n 5 "$work/out"; echo "--- stderr"; cat "$work/err"
  # A case counts once, however many of its checks fail.
  [ "$failed" = "$runs" ] || failures=$((failures + 1))
  failed=$runs
}
skip() { echo "skipped $class/$1: $2"; }

# The words that run the fake: CASE:X runs it with case X; SHOWN runs a shell that shows box #1
# itself and then becomes the fake in its case "linger", which shows nothing more and never ends.
# shellcheck disable=SC2016 # the shells' own words, expanded by them
fake_words() {
  local word=$1 token=$2
  case $word in
    CASE:*) words+=("${emulator[@]}" "$fake" "${word#CASE:}" "$token") ;;
    SHOWN) words+=(/bin/sh -c 'printf "%s\n" "$1" >&2; shift; exec "$@" linger "$0"' "$token" "$r1" "${emulator[@]}" "$fake") ;;
    # SOFT_STACK:KIB runs a shell that becomes the fake in case "sound" where its soft stack limit
    # is KIB, else in case "wrong".
    SOFT_STACK:*) words+=(/bin/sh -c '[ "$(ulimit -S -s)" = "$1" ] && shift && exec "$@" sound "$0"; shift; exec "$@" wrong "$0"'
      "$token" "${word#SOFT_STACK:}" "${emulator[@]}" "$fake") ;;
    *) words+=("$word") ;;
  esac
}

# A JUnit file is whole or not there at all: absent or empty, or well-formed with counts that agree
# with STATUS; with `whole` set, it must be there.
junit_agrees() {
  local file=$1 status=$2 counts
  if [ ! -s "$file" ]; then
    [ -z "$whole" ] || fail "no JUnit report in $file"
    return
  fi
  if ! xmllint --noout "$file" 2>"$work/xmllint"; then
    fail "a cut JUnit report: $(cat "$work/xmllint")"
    return
  fi
  counts=$(/usr/bin/python3 "$here/junit_counts.py" "$file" 2>&1)
  case $status:$counts in
    0:"2 0 0 0" | 1:"2 1 0 0" | 99:"2 "[0-2]" "[1-2]" 0" | 99:"3 "[0-2]" 1 0") ;;
    *) fail "the JUnit report does not agree with status $status: $counts" ;;
  esac
}

# row NAME STATUS STDOUT STDERR SETTINGS [ARGUMENT...]: STATUS is an extended regular expression for
# the status (1|99 where either is the run's own); STDOUT one for stdout's last line, empty for an
# empty stdout, or "-" for any; STDERR one for its one line, or empty for none. SETTINGS are
# hostile.py's, in one string. The array `run` goes in front of it all (env, ends_helper.py), `wrap`
# between hostile.py and the reader (prlimit); a word TOKEN in `run` is the case's token.
# `status_file` names the status file where it is not the usual one (a FIFO), and is then not
# looked at; with `fifo_read` set, the FIFO that the JUnit report or the status file is written to
# is read while the reader runs, and what is read is checked. With `piped` "both", stdout and
# stderr are pipes rather than files, out of a file size limit's reach; with "stderr", stderr alone.
run=() wrap=() status_file="" fifo_read="" piped="" whole="" reported=""
row() {
  name=$1
  local status=$2 stdout=$3 stderr=$4
  local settings
  read -r -a settings <<<"$5"
  shift 5
  runs=$((runs + 1))
  local token="token-$$-$runs-$RANDOM" junit="" previous="" word
  words=()
  for word in "$@"; do
    fake_words "$word" "$token"
    [ "$previous" = --junit ] && junit=$word
    previous=$word
  done
  local status_path=${status_file:-$work/status} fifo_reader=""
  [ -n "$status_file" ] || rm -f "$work/status"
  if [ -n "$fifo_read" ]; then
    rm -f "$work/read"
    # What reads the FIFO has a bound of its own: where the reader never opens it, it must end.
    timeout 60 cat -- "$fifo_read" >"$work/read" &
    fifo_reader=$!
  fi
  local command=() each
  for each in "${run[@]}"; do
    [ "$each" = TOKEN ] && each=$token
    command+=("$each")
  done
  command+=(/usr/bin/env "VERDICT_READER_STATUS_FILE=$status_path" /usr/bin/python3 "$here/hostile.py"
    "${settings[@]}" -- "${wrap[@]}" "${emulator[@]}" "$reader" "${words[@]}")
  # A reader that does not return at all is the worst failure: bound it well past any timeout.
  local got
  if [ "$piped" = both ]; then
    (
      timeout -k 5 120 "${command[@]}" </dev/null | cat >"$work/out"
      exit "${PIPESTATUS[0]}"
    ) 2>&1 | cat >"$work/err"
    got=${PIPESTATUS[0]}
  elif [ "$piped" = stderr ]; then
    timeout -k 5 120 "${command[@]}" </dev/null 2>&1 >"$work/out" | cat >"$work/err"
    got=${PIPESTATUS[0]}
  else
    timeout -k 5 120 "${command[@]}" </dev/null >"$work/out" 2>"$work/err"
    got=$?
  fi
  [ -z "$fifo_reader" ] || wait "$fifo_reader"
  # With `reported` set, the process that was started is killed outright, and its worker, which
  # remains, writes the status file (saying `reported`) once it has ended the program.
  if [ -n "$reported" ]; then
    local deadline=$((SECONDS + 60))
    until [ -s "$work/status" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  fi
  if ! [[ $got =~ ^($status)$ ]]; then
    fail "status $got, expected $status"
  elif [ "$stdout" != - ] && [ -z "$stdout" ] && [ -s "$work/out" ]; then
    fail "expected nothing on stdout"
  elif [ "$stdout" != - ] && [ -n "$stdout" ] && ! tail -n 1 "$work/out" | grep -Eqx -- "$stdout"; then
    fail "stdout's last line does not match: $stdout"
  elif [ -z "$stderr" ] && [ -s "$work/err" ]; then
    fail "expected nothing on stderr"
  elif [ -n "$stderr" ] && { [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eqx -- "$stderr" "$work/err"; }; then
    fail "expected one line on stderr matching: $stderr"
  elif [ -z "$status_file" ] && [ "$(cat "$work/status" 2>/dev/null)" != "${reported:-$got}" ]; then
    fail "the status file says '$(cat "$work/status" 2>/dev/null)'"
  elif [ -n "$fifo_read" ] && [ "$fifo_read" = "$status_file" ] && [ "$(cat "$work/read")" != "$got" ]; then
    fail "the status read from the FIFO is '$(cat "$work/read")'"
  elif [ -n "$fifo_read" ] && [ "$fifo_read" = "$junit" ]; then
    whole=1 junit_agrees "$work/read" "$got"
  elif [ -n "$junit" ] && [ -f "$junit" ]; then
    junit_agrees "$junit" "$got"
  fi
  # Whatever way it ended, the reader ends all that the fake started.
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

# The status of `prlimit --NAME=BYTES READER ARGUMENT...`, with its stdout and stderr in out and err,
# and its status file in status.
limited() {
  local limit=$1
  shift
  rm -f "$work/status"
  VERDICT_READER_STATUS_FILE=$work/status timeout -k 5 120 prlimit "--$limit" "$reader" "$@" </dev/null >"$work/out" 2>"$work/err"
}

# sweep NAME LIMIT CASE: the lowest value of RLIMIT_LIMIT (as, data) at which `--version` prints the
# version is found by bisection, as the edge moves with the build and the C library; then every
# value from 96 KiB below it to 256 KiB above, in steps of 8 KiB (the window where an allocation
# fails is some tens of KiB wide), runs the reader (with --version, or on the fake in CASE). Each
# run is a clean result (the version, or the run's judged status), 99 with exactly the
# out-of-memory line, or one that the dynamic loader failed before the reader ran (127, in the
# loader's words); anything else (an abort's 134, above all) fails.
sweep() {
  name=$1
  local limit=$2 case=$3 low=0 high=$((256 << 20)) middle value
  runs=$((runs + 1))
  local version
  version=$("$reader" --version)
  limited "$limit=$high" --version
  if [ "$(cat "$work/out")" != "$version" ]; then
    fail "no version under a limit of $high bytes"
    return
  fi
  while [ $((high - low)) -gt 4096 ]; do
    middle=$(((low + high) / 2))
    if limited "$limit=$middle" --version && [ "$(cat "$work/out")" = "$version" ]; then high=$middle; else low=$middle; fi
  done
  local token="token-$$-$runs-$RANDOM" got oom=0 bad=""
  for ((value = high - (96 << 10); value <= high + (256 << 10); value += 8192)); do
    if [ "$case" = version ]; then
      limited "$limit=$value" --version
    else
      limited "$limit=$value" "$fake" "$case" "$token"
    fi
    got=$?
    # The reader itself never exits with 127: that is the dynamic loader's, which has words of its
    # own for each way that it fails, and none of the reader's.
    if [ "$got" -eq 127 ] && ! grep -q "^$e" "$work/err"; then
      continue
    elif [ "$got" -eq 99 ] && [ "$(cat "$work/err")" = "${e}out of memory" ]; then
      oom=$((oom + 1))
      [ "$(cat "$work/status" 2>/dev/null)" = 99 ] || bad="the status file says '$(cat "$work/status" 2>/dev/null)'"
    elif [ "$case" = version ]; then
      # --version writes no status file.
      { [ "$got" -eq 0 ] && [ "$(cat "$work/out")" = "$version" ] && [ ! -s "$work/err" ]; } || bad="status $got"
    else
      # The fake gets the same limit: its exec may be refused for want of memory, or it may fail
      # in its own way (its loader's words for a box, no box, a death), each a judged 99 too, said
      # in one line of the reader's own.
      case $got:$(wc -l <"$work/err"):$(cat "$work/err") in
        "1:1:${e}wrong: #2" | "99:1:${e}"*)
          [ "$(cat "$work/status" 2>/dev/null)" = "$got" ] || bad="the status file says '$(cat "$work/status" 2>/dev/null)'" ;;
        *) bad="status $got" ;;
      esac
    fi
    if [ -z "$bad" ] && pgrep -f -- "$token" >/dev/null; then
      # The reader waits for all that the fake started before it ends.
      bad="left running: $(pgrep -a -f -- "$token")"
      pkill -KILL -f -- "$token"
    fi
    if [ -n "$bad" ]; then
      fail "under a limit of $value bytes (--version needs $high): $bad"
      return
    fi
  done
  echo "$class/$name: $oom of the values met the out-of-memory line (--version needs $high bytes)"
}

case $class in
  blocking)
    # Nobody reads stdout: the write of box #1 waits until the run's time is up, and the run ends
    # then with all that the fake started. With --tap, it is the TAP header that waits, before the
    # fake is started.
    run=(/usr/bin/python3 "$here/ends_helper.py" full - --)
    cannot_write="${e}cannot write to stdout \(nothing read what it wrote in time\)"
    row stdout_full_pipe 99 - "$cannot_write" "" --timeout 3 CASE:hang
    row stdout_full_pipe_tap 99 - "$cannot_write" "" --timeout 3 --tap --junit "$work/report.xml" CASE:hang
    # A request to stop that comes while the reader waits to write box #1 stops the run at once: it
    # is sent once box #1 is read from the program, which then shows nothing more.
    run=(/usr/bin/python3 "$here/ends_helper.py" term TOKEN --)
    # The reader may have read box #1 and not yet begun to write it: then the stop finds it in its
    # wait for the program, and says so in that wait's words.
    row stdout_full_pipe_term 99 - "${e}(cannot write to stdout \(interrupted by SIGTERM\)|interrupted by SIGTERM; the program was ended)" "" \
      --timeout 86400 SHOWN
    # So does the reader killed outright: its worker stops waiting at once.
    run=(/usr/bin/python3 "$here/ends_helper.py" kill TOKEN --) reported=99
    killed="interrupted as its own process was killed by SIGKILL"
    row stdout_full_pipe_killed 137 - "${e}(cannot write to stdout \($killed\)|$killed; the program was ended)" "" \
      --timeout 86400 SHOWN
    run=() reported=""
    # A report that is a FIFO nobody opens to read: the reader tries to open it until the run's time
    # is up, then says so. The other report says 99 too.
    mkfifo "$work/fifo"
    fifo=$(ere "$work/fifo")
    r2_ere="#2: It's right! \(information\)"
    row junit_fifo_unread 99 "$r2_ere" "${e}cannot write the JUnit report to $fifo \(nobody opened it to read in time\)" "" \
      --timeout 3 --junit "$work/fifo" CASE:sound
    status_file=$work/fifo whole=1
    row status_fifo_unread 99 "$r2_ere" "${e}cannot write its status to $fifo \(nobody opened it to read in time\)" "" \
      --timeout 3 --junit "$work/report.xml" CASE:sound
    # A FIFO that is read gets the whole report, though the reader opens it without waiting.
    whole="" fifo_read=$work/fifo
    row status_fifo_read 1 "#2: It's wrong! \(error\)" "${e}wrong: #2" "" CASE:wrong
    status_file=""
    row junit_fifo_read 0 "$r2_ere" "" "" --junit "$work/fifo" CASE:sound
    fifo_read=""
    ;;
  limits)
    # Past RLIMIT_FSIZE a write fails rather than kills: the JUnit report is whole or not there, and
    # the run a 99 that names it, in TAP's bail-out too. An earlier run's report does not stand.
    junit=$work/report.xml
    too_large="cannot write the JUnit report to $(ere "$junit") \(File too large\)"
    piped=both
    row fsize_junit 99 "Bail out! (.*; )?$too_large" "$e$too_large" "limit:FSIZE=300" --tap --junit "$junit" CASE:sound
    echo "an earlier run's report" >"$junit"
    row fsize_junit_earlier 99 "Bail out! (.*; )?$too_large" "$e$too_large" "limit:FSIZE=300" --tap --junit "$junit" CASE:sound
    [ ! -s "$junit" ] || name=fsize_junit_earlier fail "the earlier report is still there"
    # And so past it on stdout, a file here: a 99 that says so, not a death by SIGXFSZ.
    if [ -n "$qemu" ]; then
      skip fsize_stdout "qemu-user writes what it shows of /proc to files of its own, which so small a limit cuts"
    else
      piped=stderr
      row fsize_stdout 99 - "${e}cannot write to stdout \(File too large\)" "limit:FSIZE=100" --tap CASE:sound
      piped=""
    fi
    # A report replaced whole keeps its mode, and a new one has the umask's; what is not a regular
    # file of its own (a link, a device) is written where it is.
    whole=1
    rm -f "$junit"
    run=(sh -c 'umask 027 && exec "$@"' sh)
    row junit_new 0 - "" "" --junit "$junit" CASE:sound
    [ "$(stat -c %a "$junit" 2>/dev/null)" = 640 ] || name=junit_new fail "mode $(stat -c %a "$junit"), expected 640 under umask 027"
    run=()
    chmod 604 "$junit"
    row junit_mode_kept 1 - "${e}wrong: #2" "" --junit "$junit" CASE:wrong
    [ "$(stat -c %a "$junit")" = 604 ] || name=junit_mode_kept fail "mode $(stat -c %a "$junit"), expected 604 as before"
    ln -s report.xml "$work/link.xml"
    row junit_symlink 0 - "" "" --junit "$work/link.xml" CASE:sound
    [ -L "$work/link.xml" ] || name=junit_symlink fail "the link is a link no more"
    whole=""
    row junit_dev_null 0 - "" "" --junit /dev/null CASE:sound
    [ -c /dev/null ] || name=junit_dev_null fail "/dev/null is a character device no more"

    # The hard stack limit leaves too little room: a 99 that says so, not a run that may crash.
    if [ -n "$qemu" ]; then
      skip stack "qemu-user sizes the guest's stack itself, whatever the limit"
    elif [ "$(getconf PAGESIZE)" -ge 65536 ]; then
      # There the whole stack is one page, which the arguments, the environment and the dynamic
      # loader share before the reader can refuse it: the loader may overflow it, by where the
      # stack's random start puts the first frame.
      skip stack_hard_64k "a stack of one $(getconf PAGESIZE)-byte page may overflow before the reader starts"
    else
      wrap=("$(command -v prlimit)" --stack=65536)
      row stack_hard_64k 99 "" "${e}its stack limit \(RLIMIT_STACK\) of 65536 bytes is below the 131072 that it needs, and cannot be raised" \
        "" CASE:sound
      wrap=()
    fi
    if [ -z "$qemu" ]; then
      # The program gets the caller's soft limit back: the shell shows box #2 wrong where it does
      # not see 512 KiB.
      row stack_given_back 0 - "" "limit:STACK=524288" SOFT_STACK:512
      # A soft limit of four pages (16 KiB at 4 KiB pages) killed the reader now and then; the fake
      # may die of it too, which is the run's 99. The dynamic loader, which runs before the reader
      # can raise it, has room for its work only with a small environment, and at larger pages
      # only in more than one of them. Twenty runs, as each one only may fail.
      if [ "$asan" -ne 0 ]; then
        skip stack_soft_16k "ASan's start-up needs more stack than the limit allows before the reader can raise it"
      else
        run=(env -i)
        small=$((4 * $(getconf PAGESIZE)))
        for round in $(seq 20); do
          row "stack_soft_16k_$round" "1|99" - "${e}(wrong: #2|the program died of signal 11 after [01] box(es)?; expected two boxes, then status 0)" \
            "limit:STACK=$small" CASE:wrong
        done
        run=()
      fi
    fi
    # An allocation that fails is a 99 with the fixed line, never an abort.
    if [ "$asan" -ne 0 ]; then
      skip memory "ASan reserves more address space than any such limit allows"
    elif [ -n "$qemu" ]; then
      skip memory "qemu-user reserves the guest's address space itself"
    else
      sweep address_space_version as version
      sweep address_space_run as wrong
      sweep data_version data version
      sweep data_run data wrong
    fi
    ;;
  *)
    echo "unknown class $class"
    exit 2
    ;;
esac

echo "$class: $((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
