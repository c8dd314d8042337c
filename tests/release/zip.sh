#!/usr/bin/env bash
# usage: zip.sh PACKAGE.zip VERSION
# A release .zip: its members, the version resource and manifest of its program, and the program
# run under Wine with no display, in a prefix of its own.
set -u
zip=$1
version=$2
here=$(dirname "$0")
. "$here/lib.sh"
# The tools and the prefix of the zip's own architecture. binutils reads no ARM64 image: LLVM's
# tools read it, and binutils' windres decompiles its resources once they are copied out.
case $zip in
  *-windows-x86_64.zip) objdump=x86_64-w64-mingw32-objdump nm=x86_64-w64-mingw32-nm WINEARCH=win64 ;;
  *-windows-aarch64.zip) objdump=llvm-objdump-14 nm=llvm-nm-14 WINEARCH=win64 ;;
  *) objdump=i686-w64-mingw32-objdump nm=i686-w64-mingw32-nm WINEARCH=win32 ;;
esac
resources() { # IMAGE
  "$here/pe_resources.py" "$1" "$work/resources.res" && x86_64-w64-mingw32-windres -i "$work/resources.res" -O rc
}
export WINEARCH
work=$(mktemp -d)
prefix=$work/prefix
trap '"$here/../windows/wine_prefix.sh" stop "$prefix"; rm -rf "$work"' EXIT

# One folder named for the package, members in byte order, each stamped with the last commit's
# time in UTC (zip keeps even seconds only, and rounds an odd one up).
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" >"$work/members"
LC_ALL=C sort -c "$work/members" || fail "members are not in byte order: $(tr '\n' ' ' <"$work/members")"
for member in LICENSE.txt README.txt box_hook.dll protection_test.exe verdict_reader.exe; do
  grep -qx "$top/$member" "$work/members" || fail "no $top/$member"
done
grep -v -q "^$top/" "$work/members" && fail "members outside $top/"
stamp=$(TZ=UTC date -d "@$(((SOURCE_DATE_EPOCH + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
TZ=UTC unzip -Z -T "$zip" | grep -E '^[-d]' | grep -v -q " $stamp " && fail "members not stamped $stamp: $(TZ=UTC unzip -Z -T "$zip")"

unzip -q "$zip" -d "$work"
dir=$work/$top
# The users' README, with CR LF line ends for Notepad.
sed 's/$/\r/' "$here/../../packaging/README" | cmp -s - "$dir/README.txt" ||
  fail "README.txt is not packaging/README with CR LF line ends"
# Every executable: no link time, no symbols, and what Explorer's Properties shows and Windows
# reads from the manifest.
dotted=${version//./, }
for program in "$dir"/*.exe; do
  name=$(basename "$program")
  "$objdump" -p "$program" | grep -q -E '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' ||
    fail "$name has a link time stamp"
  "$nm" "$program" 2>&1 | grep -q 'no symbols' || fail "$name is not stripped"
  resources "$program" >"$work/resources.rc" || fail "no resources in $name"
  for line in "FILEVERSION $dotted, 0" "PRODUCTVERSION $dotted, 0" "VALUE \"FileVersion\", \"$version\"" \
    "VALUE \"ProductVersion\", \"$version\"" 'VALUE "ProductName", "protection_test"' 'VALUE "FileDescription", "' \
    "VALUE \"OriginalFilename\", \"$name\"" 'requestedExecutionLevel level=""asInvoker""' \
    '<dpiAwareness xmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">PerMonitorV2' \
    'supportedOS Id=""{35138b9a-5d96-4fbd-8e2d-a2440225f93a}""' 'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'; do
    grep -q -F "$line" "$work/resources.rc" || fail "$name's resources lack: $line"
  done
done

# This machine runs no ARM64 Windows program: the ARM64 build's programs run under arm64 Wine in
# the wine-arm64-4k guest (tests/guest/run.sh), built as here.
case $zip in
  *-windows-aarch64.zip)
    [ "$(uname -m)" = aarch64 ] || {
      echo "zip.sh: $(basename "$zip") not run here: this is no arm64 machine (tests/guest runs it)"
      [ "$failures" -eq 0 ]
      exit
    }
    ;;
esac
# Without a display every box returns at once, and the program exits 0.
"$here/../windows/wine_prefix.sh" make "$prefix" || fail "no Wine prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# Wine 10 looks for a Wayland display first, and libwayland says on stderr that there is none.
foreign_lines='error: XDG_RUNTIME_DIR is invalid or not set in the environment\.'
run_check "protection_test.exe under Wine, no display" 0 /dev/null /dev/null env -u DISPLAY wine "$dir/protection_test.exe"
printf 'verdict_reader %s\n' "$version" >"$work/version"
run_check "verdict_reader.exe --version" 0 "$work/version" /dev/null env -u DISPLAY wine "$dir/verdict_reader.exe" --version
# The zip's own reader reads the zip's own program, in a prefix with no display at all.
# Through the Wine command, whose lines are labelled with the reader's arch.
printf "%s: #1: It's right! (information)\n%s: #2: It's right! (information)\n" "$WINEARCH" "$WINEARCH" >"$work/sound"
run_check "verdict_reader.exe under Wine's null driver" 0 "$work/sound" /dev/null \
  env VERDICT_READER="$dir/verdict_reader.exe" "$here/../../scripts/check-wine"
[ "$failures" -eq 0 ]
