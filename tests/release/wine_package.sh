#!/usr/bin/env bash
# usage: wine_package.sh DIST-DIR
# The Wine developer's package as a user installs it, as root on a fresh Debian machine: with
# apt-get, beside Debian's Wine, then protection-test-wine run for each architecture. Where the
# machine has no 32-bit Wine yet, it is first run with 64-bit Wine alone, which must check the
# 64-bit build and leave the 32-bit one out, saying why (Debian 12's Wine 8), or check both, as
# Debian 13's Wine 10 runs 32-bit programs by itself; then wine32:i386 is added. Last, a prefix
# of the user's own with no display and no null driver, where no box can be shown: a skip, with
# the prefix's settings as they were.
set -u
here=$(dirname "$0")
. "$here/lib.sh"
deb=$(echo "$(cd "$1" && pwd)"/protection-test-windows_*_all.deb)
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

dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q >"$work/apt" 2>&1 || { cat "$work/apt"; echo "FAIL: apt-get update"; exit 1; }
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
  apt_install "$deb" wine wine64
  # Debian 13's Wine 10 runs 32-bit programs with its 64-bit Wine alone (WoW64); Debian 12's
  # Wine 8 needs wine32:i386 for them, and the command says so.
  if [ "$(wine --version | sed -E 's/^wine-([0-9]+).*/\1/')" -ge 10 ]; then
    wine_run "64-bit Wine alone, by default" 0 "$(sound 32)"$'\n'"$(sound 64)"$'\n' ""
    wine_run "64-bit Wine alone, --arch 32" 0 "$(sound 32)"$'\n' "" --arch 32
  else
    wine_run "64-bit Wine alone, by default" 0 "$(sound 64)"$'\n' \
      'protection-test-wine: win32 left out: this Wine cannot start a 32-bit program .*wine32:i386.* '
    wine_run "64-bit Wine alone, --arch 32" 99 "" \
      'protection-test-wine: no win32 run: this Wine cannot start a 32-bit program .*wine32:i386.*'
  fi
else
  echo "wine_package: wine32:i386 is installed already; the run with 64-bit Wine alone is left out"
fi
apt_install "$deb" wine wine64 wine32:i386
for bits in 32 64; do
  wine_run "--arch $bits" 0 "$(sound $bits)"$'\n' "" --arch "$bits"
done
wine_run "both, by default" 0 "$(sound 32)"$'\n'"$(sound 64)"$'\n' ""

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
