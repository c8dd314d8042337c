#!/usr/bin/env bash
# usage: prefix_setup.sh BITS READER.exe PREFIX
# The Wine command's fresh prefix against the user's TMPDIR and HOME, and a given prefix by a
# relative path. A relative TMPDIR is made absolute and holds the prefix, while Wine itself runs
# without TMPDIR (Debian 13's Wine crashes at start with it when /run/user/UID does not exist);
# nothing is left in TMPDIR, HOME, /tmp or /run/user/UID/wine afterwards, a Wine that crashes
# included; a TMPDIR too small for a prefix is a 99 that says so, before Wine runs. Those cases
# run as root in a mount namespace, with a /tmp and a /run of their own, so that whatever is left
# there is this test's; elsewhere they are skipped. A clone under /tmp or /run is hidden there too,
# so those cases run copies of the command and the reader, from a folder outside both.
set -u
inside=
if [ "${1-}" = inside ]; then
  inside=1 scratch=$2
  shift 2
fi
bits=$1 reader=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
command=${PROTECTION_TEST_WINE:-$here/../../build/linux/protection-test-wine}
if [ -n "$inside" ]; then
  command=$scratch/bin/protection-test-wine reader=$scratch/bin/${reader##*/}
fi
# The run's label: win32 or win64 under x86 Wine, arm64 under an arm64 machine's.
run=win$bits
[ "$bits" = arm64 ] && run=arm64
export "VERDICT_READER_${bits^^}=$reader"
unset DISPLAY WAYLAND_DISPLAY WINEPREFIX WINEARCH
failures=0 passed=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
sound="$run: #1: It's right! (information)"$'\n'"$run: #2: It's right! (information)"
# usage: check NAME STATUS STDOUT STDERR COMMAND...; STDERR is the whole of it.
check() {
  local name=$1 status=$2 out=$3 err=$4 got
  shift 4
  "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
  got=$?
  if [ "$got" -ne "$status" ] || [ "$(cat "$scratch/out")" != "$out" ] || [ "$(cat "$scratch/err")" != "$err" ]; then
    fail "$name: status $got, expected $status"
    echo "--- stdout"; cat "$scratch/out"; echo "--- stderr"; cat "$scratch/err"
  else
    passed=$((passed + 1))
  fi
}
# usage: empty NAME FOLDER...; each FOLDER must be empty, or not be there.
empty() {
  local name=$1 left
  shift
  left=$(find "$@" -mindepth 1 -maxdepth 3 2>/dev/null | tr '\n' ' ')
  [ -z "$left" ] || fail "$name: left behind: $left"
}

if [ -z "$inside" ]; then
  # The folder for the cases on disk, beside the build: a prefix needs more room than a tmpfs has.
  # It must not be under /tmp or /run, which the cases in the mount namespace cover: a build there
  # has its folder in /var/tmp instead, whatever TMPDIR is.
  scratch=
  for place in "$PWD" /var/tmp; do
    case $(cd "$place" 2>/dev/null && pwd -P)/ in /tmp/* | /run/* | /) continue ;; esac
    scratch=$(mktemp -d "$place/prefix_setup.XXXXXX") && break
  done
  if [ -z "$scratch" ]; then
    echo "FAIL: no folder for the cases outside /tmp and /run: neither $PWD nor /var/tmp"
    exit 1
  fi
  trap 'rm -rf "$scratch"' EXIT
  # On an arm64 machine the ARM64 run is the command's default, and is made here without --arch.
  default=(--arch "$bits")
  [ "$bits" = arm64 ] && default=()
  # A given prefix by a relative path (the tests' own null prefix): as it is, and read there.
  cd "$(dirname "$prefix")" || exit 1
  check "relative WINEPREFIX" 0 "$sound" "protection-test-wine: WINEPREFIX=$prefix, graphics driver: null" \
    env WINEPREFIX="$(basename "$prefix")" "$command" "${default[@]}"
  cd "$scratch" || exit 1
  status=$failures
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "the TMPDIR cases skipped: they need root, for a mount namespace"
    [ "$status" -eq 0 ] || exit 1
    exit 77
  fi
  # The reader loads its hook and its default program from its own folder.
  mkdir "$scratch/bin"
  cp "$command" "$scratch/bin/" &&
    cp "$reader" "$(dirname "$reader")/box_hook.dll" "$(dirname "$reader")/protection_test.exe" "$scratch/bin/" || exit 1
  unshare -m --propagation private "$0" inside "$scratch" "$@"
  inner=$?
  [ "$status" -eq 0 ] && [ "$inner" -eq 0 ]
  exit
fi

mkdir "$scratch/tmp" "$scratch/home" "$scratch/work" "$scratch/small"
mount --bind "$scratch/tmp" /tmp
mount -t tmpfs -o mode=755 tmpfs /run
export HOME=$scratch/home

# A relative TMPDIR, with no /run/user/UID, as in a chroot or a CI container.
mkdir "$scratch/work/tmpdir"
cd "$scratch/work" || exit 1
check "relative TMPDIR, no /run/user" 0 "$sound" "" env TMPDIR=tmpdir "$command" --arch "$bits"
cd "$scratch" || exit 1
empty "relative TMPDIR" "$scratch/work/tmpdir" "$HOME" /tmp

# Wine crashing at the end of the reader's run (not its --version check), with /run/user/UID
# there, where Debian's Wine keeps its server's folder.
uid=$(id -u)
mkdir -p "/run/user/$uid"
chmod 700 "/run/user/$uid"
# shellcheck disable=SC2016  # the words are the wrapper's own
printf '#!/bin/sh\nwine "$@"\nstatus=$?\ncase "$*" in *verdict_reader.exe\\ --t*) kill -s ABRT $$ ;; esac\nexit $status\n' \
  >"$scratch/crashing-wine"
chmod +x "$scratch/crashing-wine"
mkdir "$scratch/tmpdir"
WINE=$scratch/crashing-wine TMPDIR=$scratch/tmpdir "$command" --arch "$bits" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
if [ "$status" -ne 99 ] || ! grep -q "^protection-test-wine: $run: the reader was ended from outside" "$scratch/err" ||
  grep -v -E "^($run|protection-test-wine): " "$scratch/err" | grep -q .; then
  fail "a Wine that crashes: status $status, expected 99"
  echo "--- stdout"; cat "$scratch/out"; echo "--- stderr"; cat "$scratch/err"
else
  passed=$((passed + 1))
fi
empty "a Wine that crashes" "$scratch/tmpdir" "$HOME" /tmp "/run/user/$uid/wine"

# A TMPDIR with no room for a prefix: said at once, with what is short and where.
mount -t tmpfs -o size=64m tmpfs "$scratch/small"
check "a small TMPDIR" 99 "" \
  "protection-test-wine: too little free space in $scratch/small (TMPDIR) for a Wine prefix: 64 MiB free, 1600 MiB needed; set TMPDIR to a folder with more" \
  env TMPDIR="$scratch/small" "$command" --arch "$bits"
empty "a small TMPDIR" "$scratch/small" "$HOME" /tmp
umount "$scratch/small"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
