#!/usr/bin/env bash
# usage: deb.sh PACKAGE.deb VERSION
# A release .deb: its control fields, its files, lintian, and its programs run from a temporary
# root with no display. EMULATOR, when set, is put in front of each program. The packages of amd64,
# i386 and arm64 hold the Wine command as well; the ppc64el one, for which there is no Windows
# build, does not.
set -u
read -r -a emulator <<<"${EMULATOR:-}"
deb=$1
version=$2
here=$(dirname "$0")
. "$here/lib.sh"
sound=$here/../e2e/sound_platform.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() { dpkg-deb -f "$deb" "$1"; }
architecture=$(basename "$deb" .deb)
architecture=${architecture##*_}
[ "$(field Package)" = protection-test ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture is '$(field Architecture)' in a package named for $architecture"
case $architecture in
  amd64 | i386 | arm64) wine_command=yes ;;
  *) wine_command= ;;
esac
# What the binaries load, and no cross toolchain's package for it; libX11 only recommended.
depends=$(field Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends is '$depends'"
[[ $depends == *-cross* || $depends == *libx11* || $depends == *wine* ]] && fail "Depends names '$depends'"
[ "$(field Recommends)" = libx11-6 ] || fail "Recommends is '$(field Recommends)'"
# The Windows builds that the command runs are only suggested: the Wine package depends on this one.
[ "$(field Suggests)" = "${wine_command:+protection-test-windows}" ] || fail "Suggests is '$(field Suggests)'"

root=$work/root
dpkg-deb -x "$deb" "$root"
programs=(protection_test verdict_reader)
[ -n "$wine_command" ] && programs+=(protection-test-wine)
# Exactly these files: a program packed on an architecture where it has no place shows here.
{
  for program in "${programs[@]}"; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1.gz"
  done
  for file in README changelog.gz copyright; do
    echo "./usr/share/doc/protection-test/$file"
  done
} | LC_ALL=C sort >"$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort >"$work/files"
diff "$work/expected" "$work/files" >"$work/diff" || fail "files differ from those expected: $(cat "$work/diff")"
for program in "${programs[@]}"; do
  [ -f "$root/usr/bin/$program" ] || fail "no usr/bin/$program"
  gzip -cd "$root/usr/share/man/man1/$program.1.gz" | head -5 | grep -q "\"protection_test $version\"" ||
    fail "the manual page of $program does not name this version"
done
# Each program needs the C library alone (with its dynamic linker, where thread-local storage
# asks it: ld-linux-*.so.N, or ppc64el's ld64.so.2); libX11 is opened at run time, when there is a
# display, and the reader and the Wine command carry their C++ run time.
needs() { readelf -d "$root/usr/bin/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
for program in "${programs[@]}"; do
  [[ "$(needs "$program")" =~ ^libc\.so\.6\ ((ld-linux[-a-z0-9_]*|ld64)\.so\.[0-9]\ )?$ ]] || fail "$program needs $(needs "$program")"
done
for program in "$root"/usr/bin/*; do
  readelf -S "$program" | grep -q -e '\.symtab' -e '\.debug' && fail "$(basename "$program") is not stripped"
done
# The users' README, not the developers' one, which is about a source tree that is not shipped.
cmp -s "$root/usr/share/doc/protection-test/README" "$here/../../packaging/README" ||
  fail "README is not packaging/README"
gzip -cd "$root/usr/share/doc/protection-test/changelog.gz" | head -1 | grep -q "^protection-test ($version) " ||
  fail "changelog.gz does not start with this version"

# No error and no warning. Lintian's info tags are not checked: the one that it gives,
# binary-has-unneeded-section .comment, comes from the C library's start-up files.
# Its TMPDIR is the work folder, which goes with its caches: lintian leaves them behind.
TMPDIR=$work lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
grep -q -E '^(E|W): ' "$work/lintian" && fail "lintian: $(cat "$work/lintian")"

run_check "installed protection_test, headless" 0 /dev/null "$sound" env -u DISPLAY "${emulator[@]}" \
  "$root/usr/bin/protection_test"
# With no emulator in front, the reader finds the program beside it by itself.
if [ ${#emulator[@]} -eq 0 ]; then
  run_check "installed verdict_reader" 0 "$sound" /dev/null "$root/usr/bin/verdict_reader"
else
  run_check "installed verdict_reader" 0 "$sound" /dev/null "${emulator[@]}" "$root/usr/bin/verdict_reader" \
    "${emulator[@]}" "$root/usr/bin/protection_test"
fi
echo "verdict_reader $version" >"$work/version"
run_check "installed verdict_reader --version" 0 "$work/version" /dev/null "${emulator[@]}" \
  "$root/usr/bin/verdict_reader" --version
if [ -n "$wine_command" ]; then
  echo "protection-test-wine $version" >"$work/version"
  run_check "installed protection-test-wine --version" 0 "$work/version" /dev/null "${emulator[@]}" \
    "$root/usr/bin/protection-test-wine" --version
fi
[ "$failures" -eq 0 ]
