#!/usr/bin/env bash
# The releases as a user gets them: built twice and compared, then each .deb and each .zip
# unpacked and run, the ARM64 and ppc64el ones under qemu-user and the Windows ones under Wine.
# With RELEASE_CHECKED set to a folder, a release that passed every check is copied there, for a
# later step to use rather than build it a third time.
set -u
here=$(dirname "$0")
version=$(sed -n 's/^project(protection_test VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt")
if [ -z "$version" ]; then
  echo "FAIL: no project version in CMakeLists.txt"
  exit 1
fi
SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$here/reproducible.sh" "$work/dist" || status=1
"$here/deb.sh" "$work"/dist/*_amd64.deb "$version" || status=1
"$here/deb.sh" "$work"/dist/*_i386.deb "$version" || status=1
EMULATOR="$(command -v qemu-aarch64) -L /usr/aarch64-linux-gnu" "$here/deb.sh" "$work"/dist/*_arm64.deb "$version" || status=1
EMULATOR="$(command -v qemu-ppc64le) -L /usr/powerpc64le-linux-gnu" "$here/deb.sh" "$work"/dist/*_ppc64el.deb "$version" ||
  status=1
"$here/zip.sh" "$work"/dist/*-windows-i686.zip "$version" || status=1
"$here/zip.sh" "$work"/dist/*-windows-x86_64.zip "$version" || status=1
"$here/zip.sh" "$work"/dist/*-windows-aarch64.zip "$version" || status=1
# With the amd64 Linux package, whose command runs the Windows builds of the Wine package.
"$here/windows_deb.sh" "$work"/dist/*_all.deb "$work"/dist/*_amd64.deb "$version" || status=1
[ "$status" -eq 0 ] && echo "release checks: reproducible, .deb and .zip as expected"
if [ "$status" -eq 0 ] && [ -n "${RELEASE_CHECKED:-}" ]; then
  rm -rf "$RELEASE_CHECKED"
  mkdir -p "$RELEASE_CHECKED"
  cp "$work"/dist/* "$RELEASE_CHECKED/"
fi
exit "$status"
