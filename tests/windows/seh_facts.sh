#!/usr/bin/env bash
# usage: seh_facts.sh PROGRAM.exe NM DUMPER FACTS
# What e2e_seh.sh needs to know of a built program, read from its image at build time, so that
# the test needs no tools of the build's where it runs (an arm64 guest has no LLVM 14):
#   format PE32|PE32+            the image's format
#   handler ADDRESS              GuardHandler's address
#   covers BEGIN END HANDLER     a function table entry that names a handler: the function's range
# DUMPER is the binutils objdump of an x86 or x64 build, or llvm-readobj for ARM64, whose unwind
# data binutils cannot read. Addresses are hexadecimal, with no 0x.
set -eu
program=$1 nm=$2 dumper=$3 facts=$4
# Written whole or not at all: a build that stops half-way leaves no facts to trust.
exec >"$facts.part"

# Both x86 and x64 name it GuardHandler: extern "C" on x64 and ARM64, in an anonymous namespace on x86.
handler=$("$nm" "$program" | grep -m1 -E ' [tT] (GuardHandler|__ZN12_GLOBAL__N_112GuardHandler.*)$' | cut -d' ' -f1)
[ -n "$handler" ] || { echo "seh_facts.sh: no GuardHandler in the symbols of $program" >&2; exit 1; }
echo "handler $handler"
# The optional header's Magic, 0x10b or 0x20b, follows the "PE\0\0" and the 20-byte file header.
pe=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
case $(od -An -t x2 -j $((pe + 24)) -N 2 "$program" | tr -d ' ') in
  020b) echo "format PE32+" ;;
  010b) echo "format PE32" ;;
  *) echo "seh_facts.sh: $program is no PE image" >&2; exit 1 ;;
esac

case $(basename "$dumper") in
  *readobj*)
    # ARM64: each RuntimeFunction's "Function: NAME (0xBEGIN)", its FunctionLength in bytes, and
    # the Routine of its ExceptionHandler, if any.
    "$dumper" --unwind "$program" | awk '
      /^ *RuntimeFunction \{/ { begin = ""; length_ = ""; }
      /^ *Function: / { begin = $NF; gsub(/[()]|0x/, "", begin); }
      /^ *FunctionLength: / { length_ = $2; }
      /^ *Routine: / {
        routine = $NF; gsub(/[()]|0x/, "", routine);
        if (begin != "" && length_ != "") print tolower(begin), length_, tolower(routine);
      }' | while read -r begin bytes routine; do
      printf 'covers %s %x %s\n' "$begin" $((0x$begin + bytes)) "$routine"
    done
    ;;
  *)
    # x64: the interpreted .pdata, where an entry's line " ADDRESS (rva: RVA): BEGIN - END" is
    # followed by its unwind data, "Handler: ADDRESS." among it. x86 has no function table.
    "$dumper" -p "$program" | sed -n '/^The Function Table/,$p' | awk '
      $2 == "(rva:" { begin = $4; end = $6; next; }
      $1 == "Handler:" { h = $2; sub(/\.$/, "", h); printf "covers %s %s %s\n", begin, end, h; }'
    ;;
esac
mv "$facts.part" "$facts"
