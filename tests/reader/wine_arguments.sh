#!/usr/bin/env bash
# usage: wine_arguments.sh PREFIX READER.exe ARGUMENTS.exe
# Arguments with spaces, quotes, backslashes, tabs, and none at all reach the program exactly as
# the reader was given them, whether it parses them with the C run time or CommandLineToArgvW.
# The box says them back, and the reader prints what it says with each byte that cannot be printed
# escaped.
set -u
prefix=$1 reader=$2 program=$3
words=('two words' 'a"quote' 'trailing\' 'back\\"slashes' '' 'tab	in' '\\server\share\' '"' '\')
expected=
for word in "${words[@]}"; do expected+=" [$word]"; done
expected="arguments: run time:$expected shell:$expected"
# As the reader prints it: each backslash doubled, the tab escaped.
expected=${expected//\\/\\\\}
expected=${expected//$'\t'/\\x09}

out=$("$(dirname "$0")/wine_null.sh" run "$prefix" "$reader" "$program" "${words[@]}" </dev/null 2>/dev/null)
if [ "$out" = "$expected" ]; then
  echo "1 passed, 0 failed"
else
  echo "FAIL: the box says"$'\n'"$out"$'\n'"expected"$'\n'"$expected"
  echo "0 passed, 1 failed"
  exit 1
fi
