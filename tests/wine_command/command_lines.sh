#!/usr/bin/env bash
# usage: command_lines.sh NAME VERSION COMMAND...
# Each command line of command_lines.txt, given to COMMAND (the Linux verdict_reader, or the Wine
# command), gives the status, stdout and stderr of the table, with NAME and VERSION filled in; and
# none starts a program or Wine, or leaves a file: COMMAND runs with a TMPDIR and a HOME of its own,
# which must stay empty, and with a WINE that would leave a mark.
set -u
name=$1 version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/home"
printf '#!/bin/sh\ntouch "%s/wine-ran"\nexit 1\n' "$work" >"$work/wine"
chmod +x "$work/wine"
passed=0 failed=0
while IFS='|' read -r status out err words; do
  case $status in '#'* | '') continue ;; esac
  IFS='|' read -r -a words <<<"$words"
  out=${out//NAME/$name} err=${err//NAME/$name}
  out=${out//VERSION/$version}
  (cd "$work" && env TMPDIR="$work/tmp" HOME="$work/home" WINE="$work/wine" VERDICT_READER_32="$work/wine" \
    VERDICT_READER_64="$work/wine" "$@" "${words[@]}" </dev/null >"$work/out" 2>"$work/err")
  got=$?
  problem=
  [ "$got" -eq "$status" ] || problem+=" status $got, expected $status;"
  if [[ $out == *... ]]; then
    [[ $(cat "$work/out") == "${out%...}"* ]] || problem+=" stdout does not start with '${out%...}':"$'\n'"$(cat "$work/out")"$'\n'
  else
    [ "$(cat "$work/out")" = "$(printf '%b' "$out")" ] || problem+=" stdout:"$'\n'"$(cat "$work/out")"$'\n'"expected:"$'\n'"$(printf '%b' "$out")"$'\n'
  fi
  [ "$(cat "$work/err")" = "$err" ] || problem+=" stderr:"$'\n'"$(cat "$work/err")"$'\n'"expected:"$'\n'"$err"$'\n'
  [ -e "$work/wine-ran" ] && problem+=" Wine or a program was started;"
  left=$(find "$work/tmp" "$work/home" -mindepth 1 -printf '%P ')
  [ -z "$left" ] || problem+=" left in TMPDIR or HOME: $left;"
  rm -rf "$work/wine-ran" "$work/out" "$work/err" "${work:?}/tmp/"* "${work:?}/home/"*
  if [ -n "$problem" ]; then
    echo "FAIL: $name ${words[*]}:$problem"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done <"$(dirname "$0")/command_lines.txt"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
