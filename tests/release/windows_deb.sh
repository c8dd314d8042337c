#!/usr/bin/env bash
# usage: windows_deb.sh PACKAGE.deb LINUX-AMD64.deb VERSION
# The Wine developer's .deb: its control fields, its files, lintian, and the command of the Linux
# package that it depends on run from a temporary root that holds both, under the Wine here, for
# both x86 architectures, headless, and the ARM64 run, which this x86 Wine cannot make, refused as
# such.
set -u
deb=$1
linux_deb=$2
version=$3
here=$(dirname "$0")
. "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = protection-test-windows ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = all ] || fail "Architecture is '$(field Architecture)'"
# Wine may be one of the user's own build, named in WINE; the command is the Linux package's, of
# this very version, as it looks for these files where this one puts them.
[ "$(field Recommends)" = wine ] || fail "Recommends is '$(field Recommends)'"
[ "$(field Depends)" = "protection-test (= $version)" ] || fail "Depends is '$(field Depends)'"
field Description | tr -s '\n ' ' ' | grep -q 'protection-test-wine, .* comes from the protection-test package' ||
  fail "the description does not say that protection-test-wine comes from protection-test: $(field Description)"

# Exactly these files, with these modes: an .exe needs no execute bit under Wine, and in /usr/lib
# one with it would be taken for a Linux program.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' >"$work/files"
{
  for arch in aarch64 i686 x86_64; do
    for file in box_hook.dll protection_test.exe verdict_reader.exe; do
      echo "-rw-r--r-- ./usr/lib/protection-test/windows-$arch/$file"
    done
  done
  for file in README changelog.gz copyright; do
    echo "-rw-r--r-- ./usr/share/doc/protection-test-windows/$file"
  done
} >"$work/expected"
diff "$work/expected" "$work/files" >"$work/diff" || fail "files differ from those expected: $(cat "$work/diff")"
# Not one file in both packages, or dpkg refuses to install the second.
dpkg-deb -c "$linux_deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort >"$work/linux-files"
awk '{ print $2 }' "$work/files" | LC_ALL=C sort | LC_ALL=C comm -12 - "$work/linux-files" >"$work/both"
[ -s "$work/both" ] && fail "in both packages: $(tr '\n' ' ' <"$work/both")"

# Both packages, as dpkg installs them: the command finds the Windows builds under its ../lib.
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$linux_deb" "$root"
# Each folder holds the build of its name: the PE header's Machine field.
machine() {
  local header
  header=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((header + 4)) -N 2 "$1" | tr -d ' '
}
for pair in i686=014c x86_64=8664 aarch64=aa64; do
  for file in "$root/usr/lib/protection-test/windows-${pair%=*}"/*; do
    [ "$(machine "$file")" = "${pair#*=}" ] || fail "$(basename "$file") in windows-${pair%=*} is for machine $(machine "$file")"
  done
done
cmp -s "$root/usr/share/doc/protection-test-windows/README" "$here/../../packaging/README.wine" ||
  fail "README is not packaging/README.wine"
# The README points at no manual page of the project's that the two packages do not install.
while read -r page; do
  [ -f "$root/usr/share/man/man${page: -2:1}/${page%(*}.${page: -2:1}.gz" ] || fail "the README names $page, not installed"
done < <(grep -o -E '(verdict_reader|protection_test|protection-test-wine)\([0-9]\)' \
  "$root/usr/share/doc/protection-test-windows/README")
gzip -cd "$root/usr/share/doc/protection-test-windows/changelog.gz" | head -1 | grep -q "^protection-test ($version) " ||
  fail "changelog.gz does not start with this version"

# Not a tag at all, info included: PE files in /usr/lib of an Architecture: all package are not
# taken for binaries of the wrong architecture.
# Its TMPDIR is the work folder, which goes with its caches: lintian leaves them behind.
TMPDIR=$work lintian --tag-display-limit 0 --info "$deb" >"$work/lintian" 2>&1
grep -q -E '^[A-Z]: ' "$work/lintian" && fail "lintian: $(cat "$work/lintian")"

# From the unpacked root, as installed: the Linux package's command finds both builds of this one
# under its ../lib, with no reader named to it, and each reader reads its own program. The prefix
# is of Wine's default arch, which runs both. Nothing may be left in /tmp: neither the prefix nor
# the folder that Debian's wineserver makes for its socket.
unset WINEPREFIX WINEARCH VERDICT_READER_32 VERDICT_READER_64 VERDICT_READER_ARM64
tmp_entries >"$work/tmp-before"
"$root/usr/bin/protection-test-wine" </dev/null >"$work/out" 2>"$work/err"
status=$?
for bits in 32 64; do
  echo "win$bits: #1: It's right! (information)"
  echo "win$bits: #2: It's right! (information)"
done >"$work/sound"
if [ "$status" -ne 0 ] || ! cmp -s "$work/out" "$work/sound" || [ -s "$work/err" ]; then
  fail "installed protection-test-wine: status $status, expected 0"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
fi
# The ARM64 build is there for an arm64 machine's Wine; asked for here, it is a hard error that says
# why, before any reader runs.
"$root/usr/bin/protection-test-wine" --arch arm64 </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 99 ] || [ -s "$work/out" ] ||
  ! grep -q "^protection-test-wine: no arm64 run: this Wine cannot start an ARM64 program in this prefix (ARM64 programs run under the Wine of an arm64 machine" "$work/err"; then
  fail "installed protection-test-wine --arch arm64 under x86 Wine: status $status, expected 99 with the reason that an ARM64 program runs under an arm64 machine's Wine"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
fi
left=$(left_in_tmp "$work/tmp-before")
[ -z "$left" ] || fail "left in /tmp: $left"
[ "$failures" -eq 0 ]
