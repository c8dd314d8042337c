#!/usr/bin/env bash
# usage: wine_odd_boxes.sh PREFIX READER.exe ODD_BOXES.exe
# Boxes that are no verdict, each read for what it shows: no icon, other icons, other buttons in
# the order they stand and without their access-key ampersands, and an icon that is none of the
# system ones, which cannot be named and so is a hard error of its own; a right box but for its
# buttons; bytes that cannot be printed, and a text too long to read whole.
set -u
prefix=$1 reader=$2 program=$3
runner=("$(dirname "$0")/wine_null.sh" run "$prefix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected="expected a box captioned \"#1\", saying \"It's right!\" with the information icon or \"It's wrong!\" with the error icon, and the button \"OK\""
failures=0 runs=0

# expect CASE STDOUT STDERR: the status is 99 for each.
expect() {
  local name=$1 stdout=$2 stderr=$3
  runs=$((runs + 1))
  "${runner[@]}" "$reader" --timeout 30 "$program" "$name" </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -ne 99 ] || [ "$(cat "$work/out")" != "$stdout" ] || [ "$(cat "$work/err")" != "$stderr" ]; then
    echo "FAIL $name: status $status"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    echo "--- expected"; echo "$stdout"; echo "$stderr"
    failures=$((failures + 1))
  fi
}

e='verdict_reader: box 1'
expect no_icon "#1: It's right!" "$e is a box captioned \"#1\" saying \"It's right!\" with no icon and the buttons \"OK\"; $expected"
expect yes_no "#1: It's right! (question)" \
  "$e is a box captioned \"#1\" saying \"It's right!\" with the question icon and the buttons \"Yes, No\"; $expected"
expect ok_cancel "#1: It's right! (warning)" \
  "$e is a box captioned \"#1\" saying \"It's right!\" with the warning icon and the buttons \"OK, Cancel\"; $expected"
expect own_icon "" "$e cannot be read: its icon is none of the system icons"
expect ok_cancel_information "#1: It's right! (information)" \
  "$e is a box captioned \"#1\" saying \"It's right!\" with the information icon and the buttons \"OK, Cancel\"; $expected"
expect unprintable "#1: It's right!\\x09\\\\\\xE9 (information)" \
  "$e is a box captioned \"#1\" saying \"It's right!\\x09\\\\\\xE9\" with the information icon and the buttons \"OK\"; $expected"
expect long_text "#1: $(printf 'x%.0s' $(seq 4096))\\... (information)" "$e holds more than 4096 bytes; $expected"

echo "$((runs - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
