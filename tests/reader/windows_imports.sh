#!/usr/bin/env bash
# usage: windows_imports.sh OBJDUMP FILE...
# The reader and its hook import system DLLs alone, so that they can be copied anywhere, and so
# that the hook brings nothing into the program that Windows itself does not provide.
# binutils indents the names with a tab, LLVM with spaces.
set -u
objdump=$1
shift
failures=0
for file in "$@"; do
  imports=$("$objdump" -p "$file" | sed -n -E 's/^[[:space:]]+DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
  others=$(echo "$imports" | grep -v -x -e kernel32.dll -e user32.dll -e gdi32.dll -e msvcrt.dll)
  if [ -z "$imports" ] || [ -n "$others" ]; then
    echo "FAIL: $(basename "$file") imports: $(echo "$imports" | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
done
echo "$(($# - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
