#!/usr/bin/env bash
# usage: valgrind.sh [CACHE]
# Valgrind as a platform: the `linux` build's unit-test programs (the GoogleTest ones; the
# scripts' tests are left out) run under `valgrind --tool=none`, with Valgrind's default options,
# as its users run a program under it. Each program runs once, for all of its tests that ctest
# would run. The tests that Valgrind's faults stop skip by name, found by the tests' probes, and
# must be those that docs/platforms.md lists for the leg `valgrind` (PROTECTION_TEST_FAULTS_LISTED),
# as tests/guest/run.sh holds its box64 legs to theirs. Prints one line, in the form of run.sh's
# legs, and the log after it on a failure; the status is non-zero then. Run as root, as the other
# legs are (the packages are installed with apt-get). CACHE (build/guest by default) keeps the log,
# valgrind.log.
set -eu
cd "$(dirname "$0")/../.."
source=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "guest: run this as root" >&2; exit 1; }
scripts/deps cmake ninja-build g++ libgtest-dev libbenchmark-dev libx11-dev valgrind
cache=${1:-$source/build/guest}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
log=$cache/valgrind.log
start=$SECONDS
# Each program has this long: a probe bounds itself, so only a fault that none finds stops one.
deadline=${GUEST_DEADLINE:-600}

# The tests that docs/platforms.md lists as skipped on leg NAME, on one line: the backquoted names
# in the second column of the row, in a "| Legs | Skipped tests |" table, whose first names the leg.
# As run.sh reads them.
listed_skips() {
  # shellcheck disable=SC2016 # the backquotes are the page's, not the shell's
  awk -F'|' -v leg="\`$1\`" '/^\| Legs \| Skipped tests \|/ { table = 1; next } !/^\|/ { table = 0 }
    table && index($2, leg) { print $3 }' "$source/docs/platforms.md" | grep -o '`[^`]*`' | tr -d '`' | paste -sd ' '
}

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
: >"$log"
status=0
{
  cmake --preset linux -DBUILD_TESTING=ON && cmake --build --preset linux
} >>"$log" 2>&1 || status=$?

# The unit-test programs, with the tests of each that ctest would run and its working directory,
# from ctest's own list, as tests/guest/init reads it for a program run whole.
declare -A filters directories
programs=()
if [ "$status" -eq 0 ]; then
  while IFS= read -r line; do
    case $line in
      *': Test command: '*'"--gtest_filter='*)
        command=${line#*: Test command: }
        program=${command%% \"--gtest_filter=*}
        name=${command#*\"--gtest_filter=}
        [ -n "${filters[$program]:-}" ] || programs+=("$program")
        filters[$program]+=${filters[$program]:+:}${name%%\"*}
        ;;
      *': Test command: '*) program="" ;;
      *': Working Directory: '*) [ -n "$program" ] && directories[$program]=${line#*: Working Directory: } ;;
    esac
  done < <(ctest --preset linux -N -V 2>>"$log")
  [ "${#programs[@]}" -gt 0 ] || { echo "guest: ctest lists no unit-test program" >>"$log"; status=1; }
fi

# All the programs at once: much of their time is spent waiting on children and deadlines. As on
# the guests, no test may skip for want of a tool, and the platform's faults are held to the list.
export PROTECTION_TEST_NO_SKIP=1 PROTECTION_TEST_FAULTS_LISTED=1
pids=()
for index in "${!programs[@]}"; do
  program=${programs[$index]}
  (
    cd "${directories[$program]:-.}" &&
      exec timeout --kill-after=10 "$deadline" valgrind --tool=none "$program" "--gtest_filter=${filters[$program]}" \
        --gtest_also_run_disabled_tests
  ) </dev/null >"$work/$index.out" 2>"$work/$index.err" &
  pids+=($!)
done

# Each test's result from its program's own lines; a test with none did not finish.
ran=0 skipped="" failed=""
for index in "${!programs[@]}"; do
  program=${programs[$index]}
  program_status=0
  wait "${pids[$index]}" || program_status=$?
  declare -A result=()
  while IFS= read -r line; do
    case $line in
      '[       OK ] '*' ms)') name=${line#*] } result[${name% (*}]=Passed ;;
      '[  SKIPPED ] '*' ms)') name=${line#*] } result[${name% (*}]=Skipped ;;
      '[  FAILED  ] '*' ms)') name=${line#*] } result[${name% (*}]=Failed ;;
    esac
  done <"$work/$index.out"
  IFS=: read -r -a names <<<"${filters[$program]}"
  for name in "${names[@]}"; do
    ran=$((ran + 1))
    case ${result[$name]:-} in
      Passed) ;;
      Skipped) skipped+=${skipped:+ }$name ;;
      *) failed+=${failed:+ }$name ;;
    esac
  done
  unset result
  {
    echo "guest: $program exited with status $program_status"
    cat "$work/$index.out" "$work/$index.err"
  } >>"$log"
  [ "$program_status" -eq 0 ] || failed+="${failed:+ }(${program##*/} exited with status $program_status)"
done

verdict=ok
if [ "$status" -ne 0 ]; then
  verdict="the build failed"
elif [ -n "$failed" ]; then
  verdict="tests failed: $failed"
else
  listed=$(listed_skips valgrind)
  if [ "$(tr ' ' '\n' <<<"$skipped" | sort)" != "$(tr ' ' '\n' <<<"$listed" | sort)" ]; then
    verdict="the skipped tests are not docs/platforms.md's for valgrind: $(comm -3 <(tr ' ' '\n' <<<"$skipped" | sort) \
      <(tr ' ' '\n' <<<"$listed" | sort) | sed 's/^\t/listed but run: /; /^listed/!s/^/not listed: /' | paste -sd ';')"
  fi
fi
version=$(valgrind --version)
echo "guest valgrind: valgrind ${version#valgrind-} none, host $(uname -r), page size $(getconf PAGESIZE); $ran tests run," \
  "$(wc -w <<<"$skipped") of them skipped ($skipped); $((SECONDS - start)) s: $verdict"
if [ "$verdict" != ok ]; then
  cat "$log"
  exit 1
fi
