#!/usr/bin/env bash
# usage: wine_root.sh ROOT-DIR MIRROR
# Makes ROOT-DIR an arm64 Debian 13 userland with Wine for the wine-arm64-4k guest: minbase with
# wine, wine64 and libwine, what the test scripts use (bash, coreutils, procps, prove, xmllint)
# and CMake for ctest. Debian 13, because Debian 12 builds no Wine for arm64. The packages are
# unpacked, not configured, as in root.sh: no arm64 program can run here. A root that is already
# complete is kept.
set -eu
root=$1 mirror=$2
[ -e "$root/.complete" ] && exit 0
rm -rf --one-file-system "$root"
mkdir -p "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
debootstrap --foreign --arch=arm64 --variant=minbase \
  --include=procps,cmake,perl,libxml2-utils,python3-junitparser,wine,wine64,libwine trixie "$root" "$mirror" \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# The first stage unpacks only the required packages; the rest wait in apt's cache.
for deb in "$root"/var/cache/apt/archives/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -C "$root" --keep-directory-symlink -xf -
done
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/usr/share/doc "$root"/usr/share/man "$root"/usr/share/locale \
  "$root"/usr/share/info "$root/debootstrap" "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin
for dir in proc sys dev/pts tmp run; do
  [ -L "$root/$dir" ] && rm "$root/$dir"
  mkdir -p "$root/$dir"
done
# What the packages' maintainer scripts would have made and the tests read: users, groups, a host
# name, and the alternatives that name Wine's own programs.
echo 'root:x:0:0:root:/root:/bin/bash' >"$root/etc/passwd"
printf 'root:x:0:\ntty:x:5:\n' >"$root/etc/group"
echo guest >"$root/etc/hostname"
touch "$root/.complete"
