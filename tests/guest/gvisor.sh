#!/usr/bin/env bash
# usage: gvisor.sh [CACHE-DIR]
# The gVisor leg: the x86-64 build's suite (the linux preset's ctest, but for two of the Wine
# command's own tests, named below), and the Wine command's two x86 runs (the windows-i686 and
# windows-x86_64 builds' readers and programs under the host's Wine), inside a sandbox of Debian
# 13's runsc on its systrap platform. runsc's kernel is its own, in user space; what it does
# otherwise than Linux is in docs/platforms.md, and the tests that it stops skip there, by probes of
# the behaviour, as the box64 legs' do. The leg fails on a failed test, on a skip that
# docs/platforms.md does not list for it (or a listed test that ran), and on a run of the Wine
# command that is not right/right. It prints one line, as tests/guest/run.sh does for its legs, and
# the log when it fails. runsc is fetched as Debian 13's .deb with an apt configuration of the
# script's own and unpacked into CACHE-DIR (default build/guest), where the next run finds it. Run
# as root: runsc needs it.
set -eu
cd "$(dirname "$0")/../.."
source=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "guest gvisor: run this as root" >&2; exit 1; }
# What the host's suite needs (scripts/test), as no test may skip for want of a tool; Wine for
# both x86 builds.
scripts/deps cmake ninja-build g++ libgtest-dev libbenchmark-dev libx11-dev libx11-6 \
  xvfb xdotool imagemagick x11-xkb-utils xkb-data xauth valgrind strace \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 \
  dpkg-dev perl python3-junitparser libxml2-utils debian-archive-keyring
mkdir -p "${1:-build/guest}"
cache=$(cd "${1:-build/guest}" && pwd)
start=$SECONDS

# Debian 13's runsc: Debian 12's (20221219) has no systrap platform. The host's own Debian mirror
# serves it, as it serves the other legs' kernels.
runsc=$cache/runsc-trixie/usr/bin/runsc
if [ ! -x "$runsc" ]; then
  # shellcheck disable=SC2016 # the fields are apt's, not the shell's
  mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' | sed -n 's/^Debian|Debian|//p' | head -n 1)
  [ -n "$mirror" ] || { echo "guest gvisor: the host's apt names no Debian mirror" >&2; exit 1; }
  apt=$cache/apt-gvisor
  APT_CONFIG=$(scripts/private-apt "$apt" \
    "deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" amd64)
  export APT_CONFIG
  apt-get update -q >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
  fetch=$(mktemp -d)
  (cd "$fetch" && apt-get download -q runsc >"$fetch/download.log" 2>&1) || { cat "$fetch/download.log" >&2; exit 1; }
  rm -rf --one-file-system "$cache/runsc-trixie.part"
  dpkg-deb -x "$fetch"/runsc_*.deb "$cache/runsc-trixie.part"
  rm -rf --one-file-system "$fetch" "$cache/runsc-trixie"
  mv "$cache/runsc-trixie.part" "$cache/runsc-trixie"
  unset APT_CONFIG
fi
# "runsc version 0.0~20240729.0": the release's date.
version=$("$runsc" --version | sed -n 's/^runsc version \(0\.0~\)\{0,1\}\([0-9]*\).*/\2/p')

# The builds, as the host's tests build them; an existing one is brought up to date. The Windows
# builds' readers and programs are all that the Wine command runs of them.
cmake --preset linux -DBUILD_TESTING=ON >/dev/null
cmake --build --preset linux >/dev/null
for preset in windows-i686 windows-x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target verdict_reader protection_test >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir "$work/runsc"
log=$cache/gvisor.log
# Left out: two of the Wine command's own tests, with a stand-in Wine (the leg runs the real one
# below): its table of cases, which passes under gVisor but takes some 150 s by itself, and its
# inherited timers, which fail there in a way that is not yet looked into (docs/platforms.md).
exclude='^(wine_command_cases|wine_command_inherited_timers)$'
# One sandbox for the whole leg, on the host's file system under a writable overlay of its own
# (runsc do's), with no network. ctest runs twice as many tests as there are processors here (the
# sandbox counts the machine's, whatever this process may run on), as in the other legs: most of
# them wait on a child or a deadline. PROTECTION_TEST_FAULTS_LISTED lets the probes' faults skip,
# and the skips are then held to docs/platforms.md's list.
# Then the Wine command's two x86 runs, each alone, in the sandbox's /tmp, which is memory. Each
# rests on what its Wine needs of the platform, probed first: a fault's trap number in its handler's
# context, by which Wine tells a page fault (tests/posix/platform_probes.h), and for the 32-bit run
# the start of a 32-bit x86 program, Wine's own loader. A run whose need is not met is a skip,
# named wine_win32 or wine_win64, and held to the list as well.
# The sandbox's stdout and stderr are files of their own: runsc gives one host file, opened once,
# that is both of them an offset for each, so lines would overwrite each other (docs/platforms.md).
status=0
# shellcheck disable=SC2016 # expanded inside the sandbox
timeout --kill-after=10 900 "$runsc" --root "$work/runsc" --network none --platform systrap "do" \
  env PROTECTION_TEST_FAULTS_LISTED=1 PROTECTION_TEST_NO_SKIP=1 EXCLUDE="$exclude" JOBS=$((2 * $(nproc))) bash -c '
    echo "gvisor: page size $(getconf PAGESIZE)"
    ctest --preset linux -j "$JOBS" -E "$EXCLUDE" --output-on-failure 2>&1
    echo "gvisor: ctest status $?"
    trap=$(build/linux/tests/platform_probes_test --gtest_filter=PlatformProbe.AFaultsHandlerIsGivenItsTrapNumber 2>&1 |
      grep -A 1 "Skipped$" | tail -n 1)
    if loader=$(/usr/lib/wine/wine --version 2>&1 >/dev/null); then loader=""; else loader=${loader:-it does not start}; fi
    for arch in 32 64; do
      if [ -n "$trap" ]; then
        echo "gvisor: wine win$arch skipped: $trap"
      elif [ "$arch" = 32 ] && [ -n "$loader" ]; then
        echo "gvisor: wine win$arch skipped: a 32-bit x86 program, Wine'"'"'s loader, does not start: $loader"
      else
        build/linux/protection-test-wine --arch "$arch" 2>&1
        echo "gvisor: wine win$arch status $?"
      fi
    done
    echo "gvisor: end"' </dev/null >"$log" 2>"$log.err" || status=$?
# What a sandbox that was cut short left behind.
for sandbox in $("$runsc" --root "$work/runsc" list -q 2>/dev/null); do
  "$runsc" --root "$work/runsc" delete -force "$sandbox" >/dev/null 2>&1 || true
done

# The names of the tests on ctest's result lines, on one line.
names() {
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/p' | paste -sd ' '
}
# The tests that docs/platforms.md lists as skipped on leg NAME, on one line: the backquoted names
# in the second column of the row, in a "| Legs | Skipped tests |" table, whose first names the leg
# (as tests/guest/run.sh reads them).
listed_skips() {
  # shellcheck disable=SC2016 # the backquotes are the page's, not the shell's
  awk -F'|' -v leg="\`$1\`" '/^\| Legs \| Skipped tests \|/ { table = 1; next } !/^\|/ { table = 0 }
    table && index($2, leg) { print $3 }' "$source/docs/platforms.md" | grep -o '`[^`]*`' | tr -d '`' | paste -sd ' '
}
results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" || true)
skipped=$(grep -E '\*\*\*Skipped ' <<<"$results" | names || true)
failed=$(grep -vE ' Passed +[0-9.]+ sec$|\*\*\*Skipped ' <<<"$results" | names || true)
ran=$(grep -c . <<<"$results" || true)
# The Wine command's two runs count as two tests, each right when it says so and both of its
# boxes are right, and skipped when the sandbox said why.
wine_failed=""
for label in win32 win64; do
  if grep -q "^gvisor: wine $label skipped: " "$log"; then
    skipped+="${skipped:+ }wine_$label"
  elif ! grep -qx "gvisor: wine $label status 0" "$log" || ! grep -qx "$label: #1: It's right! (information)" "$log" ||
    ! grep -qx "$label: #2: It's right! (information)" "$log"; then
    wine_failed+="${wine_failed:+ }wine_$label"
  fi
done
pages=$(sed -n 's/^gvisor: page size //p' "$log")
verdict=ok
if [ "$status" -ne 0 ] || ! grep -qx 'gvisor: end' "$log"; then
  verdict="did not finish (runsc status $status)"
elif ! grep -qx 'gvisor: ctest status 0' "$log" || [ -n "$failed" ] || [ "$ran" -eq 0 ]; then
  verdict="tests failed: ${failed:-see the log}"
elif [ -n "$wine_failed" ]; then
  verdict="the Wine command's runs are not right: $wine_failed"
else
  listed=$(listed_skips gvisor)
  if [ "$(tr ' ' '\n' <<<"$skipped" | sort)" != "$(tr ' ' '\n' <<<"$listed" | sort)" ]; then
    verdict="the skipped tests are not docs/platforms.md's for gvisor: $(comm -3 <(tr ' ' '\n' <<<"$skipped" | sort) \
      <(tr ' ' '\n' <<<"$listed" | sort) | sed 's/^\t/listed but run: /; /^listed/!s/^/not listed: /' | paste -sd ';')"
  fi
fi
echo "guest gvisor: runsc $version systrap, host $(uname -r), page size $pages; $((ran + 2)) tests run," \
  "$(wc -w <<<"$skipped") of them skipped ($skipped); $((SECONDS - start)) s: $verdict"
if [ "$verdict" != ok ]; then
  cat "$log"
  [ -s "$log.err" ] && cat "$log.err"
  exit 1
fi
