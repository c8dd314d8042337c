#!/usr/bin/env bash
# usage: reproducible.sh DIST-COPY
# The release built twice, from copies of this tree in two temporary folders, the way two
# rebuilders would: other paths, file times, time zones and umasks. The two dist/ folders must be
# the same byte for byte, each package of it, the Wine developer's .deb that dpkg-deb packs among
# them. The first is copied to DIST-COPY for the checks of each package.
set -u
source=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The tracked files and the new ones that are not ignored: the tree as it is about to be committed.
# The ARM64 Windows sysroot, made from Debian's sources once per tree, is a toolchain to both
# rebuilders, as the MinGW-w64 packages are: where this tree has made it, both use it.
copy() {
  mkdir -p "$1"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && tar --null --ignore-failed-read -T - -c 2>/dev/null) | tar -x -C "$1"
  if [ -e "$source/build/mingw-aarch64/made" ]; then
    mkdir -p "$1/build"
    ln -s "$source/build/mingw-aarch64" "$1/build/mingw-aarch64"
  fi
}

first=$work/one
second=$work/two/a/longer/path
copy "$first"
(cd "$first" && scripts/release >"$work/one.log" 2>&1) || { cat "$work/one.log"; echo "FAIL: the first release"; exit 1; }
(
  umask 077
  copy "$second"
  find "$second" -exec touch -h -d '2001-02-03 04:05:06' {} +
  cd "$second" && TZ=Pacific/Chatham LANG=de_DE.UTF-8 scripts/release >"$work/two.log" 2>&1
) || { cat "$work/two.log"; echo "FAIL: the second release"; exit 1; }

status=0
# Every package that a release makes, so that one that it stops making cannot pass unseen.
(cd "$first/dist" && ls) >"$work/made"
version=$(sed -n 's/^project(protection_test VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
printf '%s\n' SHA256SUMS "protection-test-$version-windows-i686.zip" "protection-test-$version-windows-x86_64.zip" \
  "protection-test-$version-windows-aarch64.zip" \
  "protection-test-windows_${version}_all.deb" "protection-test_${version}_amd64.deb" "protection-test_${version}_arm64.deb" \
  "protection-test_${version}_i386.deb" "protection-test_${version}_ppc64el.deb" | LC_ALL=C sort >"$work/expected"
if ! LC_ALL=C sort "$work/made" | diff "$work/expected" -; then
  echo "FAIL: dist/ does not hold the packages expected"
  status=1
fi
if ! diff -r "$first/dist" "$second/dist"; then
  echo "FAIL: the two releases differ"
  status=1
  # diffoscope says where they differ, when it is installed; it is not needed to find that they do.
  if command -v diffoscope >/dev/null; then
    diffoscope --text - --max-report-size 200000 "$first/dist" "$second/dist" | head -200
  fi
fi
echo "SHA256SUMS of both:"
cat "$first/dist/SHA256SUMS"
cp -r "$first/dist" "$out"
exit "$status"
