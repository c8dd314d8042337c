#!/usr/bin/env bash
# usage: installed.sh CMAKE BUILD-DIR
# What `cmake --install` puts in a fresh prefix runs from there: the program, headless, with the
# two verdict lines and status 0, the reader, which reads it with status 0, and the documents
# beside them. EMULATOR, when set, is put in front of each program.
set -u
read -r -a emulator <<<"${EMULATOR:-}"
cmake=$1
build=$2
here=$(dirname "$0")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
for file in bin/protection_test bin/verdict_reader share/doc/protection-test/README \
  share/doc/protection-test/copyright share/man/man1/protection_test.1.gz share/man/man1/verdict_reader.1.gz; do
  [ -f "$prefix/$file" ] || { echo "FAIL: no $file"; failures=$((failures + 1)); }
done
env -u DISPLAY "${emulator[@]}" "$prefix/bin/protection_test" </dev/null >"$prefix/out" 2>"$prefix/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$prefix/out" ] || ! cmp -s "$prefix/err" "$here/sound_platform.txt"; then
  echo "FAIL: the installed program: status $status"
  cat "$prefix/out" "$prefix/err"
  failures=$((failures + 1))
fi
# With no emulator, the reader finds the program beside it by itself.
if [ ${#emulator[@]} -eq 0 ]; then
  reader=("$prefix/bin/verdict_reader")
else
  reader=("${emulator[@]}" "$prefix/bin/verdict_reader" "${emulator[@]}" "$prefix/bin/protection_test")
fi
"${reader[@]}" </dev/null >"$prefix/out" 2>"$prefix/err"
status=$?
if [ "$status" -ne 0 ] || [ -s "$prefix/err" ] || ! cmp -s "$prefix/out" "$here/sound_platform.txt"; then
  echo "FAIL: the installed reader: status $status"
  cat "$prefix/out" "$prefix/err"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
