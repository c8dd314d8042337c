#!/usr/bin/env bash
# usage: wine_program.sh null|x11 PREFIX READER.exe
# The real program, read by the Windows reader under Wine: with the null graphics driver and no
# X server, through scripts/check-wine as a platform's CI would run it (PREFIX is then unused: the
# script makes its own); or with Wine's X11 driver on a bare Xvfb of our own, in PREFIX. Either
# way the reader must say both verdicts are right, print nothing else and exit 0.
set -u
mode=$1 prefix=$2 reader=$3
here=$(dirname "$0")
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
out=$files/out err=$files/err
if [ "$mode" = null ]; then
  env -u DISPLAY VERDICT_READER="$reader" "$here/../../scripts/check-wine" </dev/null >"$out" 2>"$err"
  status=$?
else
  "$here/../windows/wine_prefix.sh" make "$prefix" || exit 1
  # shellcheck source=../e2e/xvfb.sh
  . "$here/../e2e/xvfb.sh"
  # The Xvfb's own clean-up, then this prefix's server and the files.
  trap 'cleanup; "$here/../windows/wine_prefix.sh" stop "$prefix"; rm -rf "$files"' EXIT
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine "$reader" </dev/null >"$out" 2>"$err"
  status=$?
fi

failures=0
# The Wine command labels each line with the reader's arch, which is the build's: the prefix's
# under x86 Wine, and arm64 under an arm64 machine's, which runs ARM64 programs alone.
label=
[ "$mode" = null ] && label="$WINEARCH: "
[ "$mode" = null ] && [ "$(uname -m)" = aarch64 ] && label="arm64: "
expected="$label#1: It's right! (information)"$'\n'"$label#2: It's right! (information)"
if [ "$status" -ne 0 ]; then
  echo "FAIL: status $status, expected 0"
  failures=$((failures + 1))
fi
if [ "$(cat "$out")" != "$expected" ]; then
  echo "FAIL: stdout differs; expected:"$'\n'"$expected"$'\n'"--- got"
  cat "$out"
  failures=$((failures + 1))
fi
if [ -s "$err" ]; then
  echo "FAIL: expected nothing on stderr; got:"
  cat "$err"
  failures=$((failures + 1))
fi
echo "$((3 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
