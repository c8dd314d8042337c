#!/usr/bin/env bash
# usage: root.sh ROOT-DIR MIRROR ARCH RELEASE [PACKAGE...]
# Makes ROOT-DIR a Debian userland of ARCH (arm64, ppc64el) and RELEASE for the guest: minbase
# with what the test scripts use (bash, coreutils, procps; strace, and the report readers prove,
# xmllint and junitparser), CMake for ctest, and the PACKAGEs. For the cross builds, the same
# release as the cross compiler's own libraries, so the guest's programs differ from qemu-user's
# runs by the kernel only. The packages are unpacked, not configured: no program of the guest's
# can run here, and the guest needs none of their maintainer scripts. A root that is already
# complete, and made for the same arguments, is kept.
set -eu
root=$1 mirror=$2 arch=$3 release=$4
shift 4
include=procps,cmake,strace,perl,libxml2-utils,python3-junitparser
for package in "$@"; do include+=,$package; done
made="$arch $release $include"
[ "$(cat "$root/.complete" 2>/dev/null)" = "$made" ] && exit 0
rm -rf --one-file-system "$root"
mkdir -p "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
debootstrap --foreign --arch="$arch" --variant=minbase --include="$include" "$release" "$root" "$mirror" \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# The first stage unpacks only the required packages; the rest wait in apt's cache.
for deb in "$root"/var/cache/apt/archives/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -C "$root" --keep-directory-symlink -xf -
done
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/usr/share/doc "$root"/usr/share/man "$root"/usr/share/locale \
  "$root"/usr/share/info "$root/debootstrap" "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin
# The kernel's file systems are mounted there by the guest; debootstrap may leave a link to the
# host's /proc in their place.
for dir in proc sys dev/pts tmp; do
  [ -L "$root/$dir" ] && rm "$root/$dir"
  mkdir -p "$root/$dir"
done
# What the packages' maintainer scripts would have made and the tests read: users, groups, a host name.
echo 'root:x:0:0:root:/root:/bin/bash' >"$root/etc/passwd"
printf 'root:x:0:\ntty:x:5:\n' >"$root/etc/group"
echo guest >"$root/etc/hostname"
echo "$made" >"$root/.complete"
