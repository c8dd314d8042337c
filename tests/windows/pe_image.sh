#!/usr/bin/env bash
# usage: pe_image.sh PROGRAM.exe OBJDUMP PE32|PE32+ MACHINE
# The built image as Windows will load it: of the build's format and machine (0x14c, 0x8664,
# 0xaa64, as the file header's Machine field holds it), a GUI program, importing only
# KERNEL32, USER32 and msvcrt. A PE32 also has no IMAGE_DLLCHARACTERISTICS_NO_SEH flag and no load
# configuration, so no SafeSEH table that could leave the guard's handler out: Wine enforces
# neither, real Windows may.
set -u
program=$1
objdump=$2
format=$3
machine=$4
headers=$("$objdump" -p "$program") || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Machine: two bytes, little-endian, after the "PE\0\0" at the offset that the DOS header holds at 0x3c.
pe=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
found=$(od -An -t x2 -j $((pe + 4)) -N 2 "$program" | tr -d ' ')
[ $((0x$found)) -eq $((machine)) ] || fail "machine 0x$found, not $machine"
magic=$(sed -nE 's/^Magic\s+[0-9a-f]+\s+\((.*)\)$/\1/p' <<<"$headers")
[ "$magic" = "$format" ] || fail "a $magic image, not $format"
grep -qE '^Subsystem\s+0+2\s' <<<"$headers" || fail "not a Windows GUI program"
imports=$(sed -nE 's/^\s*DLL Name: (.*)$/\1/p' <<<"$headers" | tr '[:lower:]' '[:upper:]' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] || fail "imports $imports"
if [ "$format" = PE32 ]; then
  characteristics=$(sed -nE 's/^DllCharacteristics\s+([0-9a-f]+).*/\1/p' <<<"$headers")
  [ $((0x$characteristics & 0x0400)) -eq 0 ] || fail "IMAGE_DLLCHARACTERISTICS_NO_SEH is set"
  grep -qE '^Entry a 0+ 0+ Load Configuration Directory' <<<"$headers" ||
    fail "a load configuration: its SafeSEH table must list the guard's handler"
fi

[ "$failures" -eq 0 ] && echo "passed" || echo "$failures failed"
[ "$failures" -eq 0 ]
