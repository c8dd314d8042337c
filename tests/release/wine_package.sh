#!/usr/bin/env bash
# usage: wine_package.sh DIST-DIR
# The Wine developer's package as a user installs it, as root on a fresh Debian machine, with the
# amd64 Linux package that holds the command: by the install lines of its README, as they are
# written there, and nothing more; then
# protection-test-wine run for each architecture, for both by default and by name, as the README
# asks CI to. Last, a prefix of the user's own with no display and no null driver, where no box
# can be shown: a skip, with the prefix's settings as they were.
set -u
here=$(dirname "$0")
. "$here/lib.sh"
dist=$(cd "$1" && pwd)
deb=$(echo "$dist"/protection-test-windows_*_all.deb)
linux_deb=$(echo "$dist"/protection-test_*_amd64.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
unset DISPLAY WAYLAND_DISPLAY WINEPREFIX WINEARCH

apt_install() {
  if ! apt-get install -y -q "$@" >"$work/apt" 2>&1; then
    cat "$work/apt"
    echo "FAIL: apt-get install $*"
    exit 1
  fi
}

# usage: wine_run NAME STATUS STDOUT STDERR-PATTERN [ARGUMENT...]
# Runs the installed command, which must leave nothing new in /tmp; but for the folder of a given
# prefix's wineserver, which is the prefix's, and goes with that server. STDOUT is the exact output, LF line ends and all;
# STDERR-PATTERN an extended regular expression for the whole of stderr, or empty for none.
wine_run() {
  local name=$1 expected_status=$2 expected_out=$3 pattern=$4 status
  shift 4
  tmp_entries >"$work/tmp-before"
  protection-test-wine "$@" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  printf '%s' "$expected_out" >"$work/expected"
  if [ "$status" -ne "$expected_status" ] || ! cmp -s "$work/out" "$work/expected" ||
    { [ -z "$pattern" ] && [ -s "$work/err" ]; } ||
    { [ -n "$pattern" ] && ! tr '\n' ' ' <"$work/err" | grep -q -E "^$pattern$"; }; then
    fail "$name: status $status, expected $expected_status"
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  fi
  local left
  left=$(left_in_tmp "$work/tmp-before")
  [ -n "${WINEPREFIX:-}" ] && left=$(echo "$left" | tr ' ' '\n' | grep -v -E '^\.?wine-' | tr '\n' ' ')
  [ -z "${left// /}" ] || fail "$name: left in /tmp: $left"
}
sound() {
  echo "win$1: #1: It's right! (information)"
  echo "win$1: #2: It's right! (information)"
}

# The README's two lines, the packages' names in them this release's files: an install that the
# README gets wrong fails here, where a line of the test's own would pass.
readme=$here/../../packaging/README.wine
arch_line=$(grep -x '  dpkg --add-architecture i386 && apt-get update' "$readme")
install_line=$(grep -x '  apt-get install \./protection-test-windows_[0-9.]*_all\.deb \./protection-test_[0-9.]*_amd64\.deb [a-z0-9: ]*' "$readme")
if [ -z "$arch_line" ] || [ "$(echo "$install_line" | wc -l)" -ne 1 ]; then
  echo "FAIL: packaging/README.wine has no one install line"
  exit 1
fi
read -r -a packages <<<"${install_line#*_amd64.deb }"
echo "wine_package: ${arch_line#  }"
dpkg --add-architecture i386
apt-get update -q >"$work/apt" 2>&1 || { cat "$work/apt"; echo "FAIL: apt-get update"; exit 1; }
echo "wine_package: apt-get install $(basename "$deb") $(basename "$linux_deb") ${packages[*]}"
apt_install "$deb" "$linux_deb" "${packages[@]}"
# The command on PATH is the Linux package's, and the readers that it runs the Wine package's.
owner=$(dpkg-query -S "$(command -v protection-test-wine)" 2>&1)
[ "$owner" = "protection-test: /usr/bin/protection-test-wine" ] || fail "protection-test-wine: $owner"
for arch in i686 x86_64 aarch64; do
  owner=$(dpkg-query -S "/usr/lib/protection-test/windows-$arch/verdict_reader.exe" 2>&1)
  [ "$owner" = "protection-test-windows: /usr/lib/protection-test/windows-$arch/verdict_reader.exe" ] ||
    fail "windows-$arch/verdict_reader.exe: $owner"
done
for bits in 32 64; do
  wine_run "--arch $bits" 0 "$(sound $bits)"$'\n' "" --arch "$bits"
done
wine_run "both, by default" 0 "$(sound 32)"$'\n'"$(sound 64)"$'\n' ""
# The README's CI line: one TAP stream for both runs, byte for byte, and a JUnit file of four
# passed cases. Each run's box lines come as its reader shows them, and its points once the reader
# has ended.
tap() {
  local bits number=0
  echo "TAP version 13"
  for bits in 32 64; do
    echo "# win$bits: #1: It's right! (information)"
    echo "# win$bits: #2: It's right! (information)"
    echo "ok $((number += 1)) - win$bits: \\#1 last committed byte is writable"
    echo "ok $((number += 1)) - win$bits: \\#2 first reserved byte faults"
  done
  echo "1..4"
}
wine_run "both by name, with the reports" 0 "$(tap)"$'\n' "" --arch both --tap --junit "$work/report.xml"
if [ "$(grep -c '<testcase ' "$work/report.xml")" -ne 4 ] || grep -q '<failure\|<error\|<skipped' "$work/report.xml"; then
  fail "--arch both --junit: not four passed cases"
fi

# The user's prefix, made as wine makes one by itself: Wine's default driver, which needs a display.
prefix=$work/prefix
settings() {
  WINEPREFIX=$prefix WINEDEBUG=-all wine reg export 'HKCU\Software\Wine' "$work/$1" /y </dev/null >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
}
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wineboot -i </dev/null >/dev/null 2>&1
# Wine's own second start after wineboot drops the theme's colours that the first one wrote; from
# then on a program's start leaves the settings as they are.
settings settled
settings before
WINEPREFIX=$prefix wine_run "a prefix with no display and no null driver" 77 "" \
  "protection-test-wine: WINEPREFIX=$prefix, graphics driver: none set, so Wine's default .*"
settings after
cmp -s "$work/before" "$work/after" || fail "the prefix's HKCU\\Software\\Wine differs after the run"
WINEPREFIX=$prefix wineserver -k 2>/dev/null
[ "$failures" -eq 0 ] && echo "wine_package: protection-test-wine, installed, as expected"
[ "$failures" -eq 0 ]
