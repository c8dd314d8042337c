#!/usr/bin/env bash
# usage: box64_root.sh TREE BUILD
# Completes TREE, an arm64 userland with box64 and Debian's x86-64 cross libraries, for the x86-64
# build in BUILD: the x86-64 libraries that the build's programs link and the userland lacks
# (GoogleTest's), taken from this machine, and this machine's getconf, by which the guest shows
# the page size that a program under box64 is told. All go where box64 looks for x86-64 ones.
set -eu
tree=$1 build=$2
lib=$tree/usr/x86_64-linux-gnu/lib
[ -d "$lib" ] || { echo "box64_root.sh: $tree has no x86-64 libraries in /usr/x86_64-linux-gnu/lib" >&2; exit 1; }
mkdir -p "$tree/usr/x86_64-linux-gnu/bin"
cp /usr/bin/getconf "$tree/usr/x86_64-linux-gnu/bin/getconf"
# ldd names each library that a program of the build loads, as "NAME => PATH (ADDRESS)"; the X11
# tests' helpers are left out, since the guest runs no X11 test, and scripts are no programs.
find "$build" -type f -perm -u+x | while read -r program; do
  libraries=$(ldd "$program" 2>/dev/null) || continue
  grep -q 'libX11' <<<"$libraries" && continue
  awk '$2 == "=>" && $3 ~ /^\// { print $3 }' <<<"$libraries"
done | sort -u | while read -r library; do
  name=$(basename "$library")
  [ -e "$lib/$name" ] || cp -L "$library" "$lib/$name"
done
