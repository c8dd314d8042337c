#!/usr/bin/env bash
# Runs the ARM64 suite on real Linux kernels: Debian 13's arm64 kernel (4 KiB pages) and its
# arm64-16k kernel (16 KiB pages), each booted under qemu-system-aarch64 with an initramfs that
# holds an arm64 Debian userland, this source tree and the linux-aarch64-guest build at the same
# paths as here. Each guest must show its page size, and ctest must pass there; the status is
# non-zero if either kernel fails, shows other pages or does not finish in time. Run as root.
# The downloads and the userland are kept in build/guest for the next run.
set -eu
cd "$(dirname "$0")/../.."
source=$(pwd)
# debootstrap makes the userland's device nodes, and the initramfs holds them.
[ "$(id -u)" -eq 0 ] || { echo "guest: run this as root" >&2; exit 1; }
here=$source/tests/guest
scripts/deps cmake ninja-build g++-12-aarch64-linux-gnu gcc-12-aarch64-linux-gnu googletest \
  qemu-system-arm debootstrap cpio debian-archive-keyring
cache=$source/build/guest
mkdir -p "$cache"
# Each guest has this long, booting included: some 15 times what it takes on two cores.
deadline=${GUEST_DEADLINE:-600}

# The host's own Debian mirror serves the kernels (Debian 13's) and the userland (Debian 12's).
# shellcheck disable=SC2016 # the fields are apt's, not the shell's
mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' | sed -n 's/^Debian|Debian|//p' | head -n 1)
[ -n "$mirror" ] || { echo "guest: the host's apt names no Debian mirror" >&2; exit 1; }
kernel_4k=$("$here/kernel.sh" "$cache" "$mirror" linux-image-arm64)
kernel_16k=$("$here/kernel.sh" "$cache" "$mirror" linux-image-arm64-16k)
"$here/root.sh" "$cache/root" "$mirror"

cmake --preset linux-aarch64-guest >/dev/null
cmake --build --preset linux-aarch64-guest

# The initramfs: the userland, then the source tree and the build at their paths here. The build's
# objects and archives are left out: only its programs and ctest's files are run there.
stage=$(mktemp -d)
trap 'rm -rf --one-file-system "$stage"' EXIT
cp -a "$cache/root" "$stage/root"
mkdir -p "$stage/root$source"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$stage/root$source" -xf -
build=build/linux-aarch64-guest
mkdir -p "$stage/root$source/$build"
tar -C "$build" --exclude='*.o' --exclude='*.a' -cf - . | tar -C "$stage/root$source/$build" -xf -
cp "$here/init" "$stage/root/init"
printf 'SOURCE_DIR=%q\n' "$source" >"$stage/root/guest.conf"
(cd "$stage/root" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) >"$stage/rd.cpio"

# Boots KERNEL with the initramfs and checks what the guest wrote: its page size, ctest's status,
# and every test's result, of which the skipped ones are named.
failures=0
# The names of the tests on ctest's result lines, on one line.
names() {
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/p' | paste -sd ' '
}
boot() {
  local name=$1 kernel=$2 pages=$3
  local log=$cache/$name.log start=$SECONDS status=0
  # 2 GiB: the initramfs is held twice while the kernel unpacks it, and the tests need their own.
  timeout --kill-after=10 "$deadline" qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -m 2048 -smp 2 \
    -display none -monitor none -serial "file:$log" -nic none -no-reboot \
    -kernel "$kernel" -initrd "$stage/rd.cpio" -append "console=ttyAMA0 quiet rdinit=/init panic=-1" \
    </dev/null || status=$?
  # The console's line ends, and the colours that a program may have left on a line, are no text.
  tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$log.txt"
  local seen results ran skipped failed verdict=ok
  seen=$(sed -n 's/^guest: page size //p' "$log.txt")
  results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log.txt" || true)
  ran=$(grep -c . <<<"$results" || true)
  skipped=$(grep -F '***Skipped' <<<"$results" | names || true)
  failed=$(grep -vE ' Passed +[0-9.]+ sec$|\*\*\*Skipped ' <<<"$results" | names || true)
  if [ "$status" -ne 0 ] || ! grep -qx 'guest: end' "$log.txt"; then
    verdict="did not finish (qemu status $status, deadline $deadline s)"
  elif [ "$seen" != "$pages" ]; then
    verdict="page size $seen, not $pages"
  elif ! grep -qx 'guest: ctest status 0' "$log.txt" || [ -n "$failed" ] || [ "$ran" -eq 0 ]; then
    verdict="tests failed: ${failed:-see the log}"
  fi
  echo "guest $name: $(sed -n 's/^guest: kernel //p' "$log.txt"), page size $seen; $ran tests run," \
    "$(wc -w <<<"$skipped") of them skipped ($skipped); $((SECONDS - start)) s: $verdict"
  if [ "$verdict" != ok ]; then
    cat "$log.txt"
    failures=$((failures + 1))
  fi
}
boot arm64-4k "$kernel_4k" 4096
boot arm64-16k "$kernel_16k" 16384
[ "$failures" -eq 0 ]
