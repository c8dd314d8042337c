#!/usr/bin/env bash
# usage: wine_skip.sh PREFIX READER.exe FAKE.exe
# Under Wine with no display, in a prefix whose graphics driver is X11 (no null driver): no box
# can be shown, so the reader runs nothing, exits 77 with one line that says what to do, and its
# reports say the checks were skipped.
set -u
prefix=$1 reader=$2 fake=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap '"$here/../windows/wine_prefix.sh" stop "$prefix"; rm -rf "$work"' EXIT
"$here/../windows/wine_prefix.sh" make "$prefix" || exit 1
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= env -u DISPLAY -u WAYLAND_DISPLAY \
  wine "$reader" --tap --junit "Z:$work/report.xml" "$fake" sound </dev/null >"$work/out" 2>"$work/err"
status=$?

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" -eq 77 ] || fail "status $status, expected 77"
hint="verdict_reader: no display, and Wine's null driver is not set: .*wine reg add 'HKCU.Software.Wine.Drivers' /v Graphics /t REG_SZ /d null /f"
if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eqx -- "$hint" "$work/err"; then
  fail "expected one line on stderr matching: $hint"
fi
# prove passes a skipped file, and calls it a file with no tests.
prove -e cat "$work/out" >"$work/prove" 2>&1 && grep -q "skipped: no display" "$work/prove" ||
  fail "prove reads no skip: $(cat "$work/prove")"
xmllint --noout "$work/report.xml" || fail "the JUnit file is not well-formed"
counts=$(/usr/bin/python3 "$here/junit_counts.py" "$work/report.xml" 2>&1)
[ "$counts" = "2 0 0 2" ] || fail "junitparser reads '$counts', expected '2 0 0 2'"
if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; cat "$work/report.xml"
fi
echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
