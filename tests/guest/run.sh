#!/usr/bin/env bash
# usage: run.sh [LEG...]
# Runs the suite on real Linux kernels, one leg per kernel and build: Debian 13's arm64 kernels
# (4 and 16 KiB pages) under qemu-system-aarch64, its ppc64el kernels (4 and 64 KiB pages)
# under qemu-system-ppc64, its riscv64 kernel under qemu-system-riscv64 and its big-endian s390x
# one under qemu-system-s390x, each booted with an initramfs that holds a Debian userland of the
# guest's architecture, this source tree and the leg's build at the same paths as here; and the
# x86-64 build under box64 on the arm64 kernels, through binfmt_misc; and, on this machine's own
# kernel, the x86-64 build in gVisor's sandbox and under Valgrind (gvisor.sh, valgrind.sh here,
# which print their legs' lines in the same form). Each guest must show its
# page size, and ctest must pass there; the status is non-zero if any leg fails, shows other
# pages, skips other tests than docs/platforms.md lists for it (where it is held to a list) or
# does not finish in time. LEG names the legs to run (all if none). With GUEST_PREPARE=1 it only
# fetches the legs' kernels and makes their userlands, which is mostly waiting on the network and
# the disk, and builds and boots nothing: CI does that while the host's own tests run.
# Run as root. The downloads and the userlands are kept in build/guest for the next run.
set -eu
cd "$(dirname "$0")/../.."
source=$(pwd)
# debootstrap makes the userland's device nodes, and the initramfs holds them.
[ "$(id -u)" -eq 0 ] || { echo "guest: run this as root" >&2; exit 1; }
here=$source/tests/guest
scripts/deps cmake ninja-build googletest debootstrap cpio debian-archive-keyring \
  g++-12-aarch64-linux-gnu gcc-12-aarch64-linux-gnu qemu-system-arm \
  g++-12-powerpc64le-linux-gnu gcc-12-powerpc64le-linux-gnu qemu-system-ppc \
  g++-12-riscv64-linux-gnu gcc-12-riscv64-linux-gnu g++-12-s390x-linux-gnu gcc-12-s390x-linux-gnu \
  qemu-system-misc qemu-system-data \
  g++ libgtest-dev libbenchmark-dev libx11-dev
cache=$source/build/guest
mkdir -p "$cache"
# Each guest has this long, booting included: some 5 times what a leg takes on two cores of its
# own, and room for CI's, which share theirs with the other release's tests.
deadline=${GUEST_DEADLINE:-1200}

# The userlands, by name: NAME DEBIAN-ARCHITECTURE RELEASE [PACKAGE...], the packages on top of
# what root.sh puts in every one. Debian 12's, as the cross compilers' own libraries are; Debian
# 13's for Wine, which Debian 12 builds for no arm64.
roots=(
  "bookworm-arm64 arm64 bookworm"
  "bookworm-ppc64el ppc64el bookworm"
  "bookworm-s390x s390x bookworm"
  # Debian 12 has no riscv64 port: the userland is Debian 13's, whose C library is newer than
  # the cross compiler's own.
  "trixie-riscv64 riscv64 trixie"
  # box64 needs glibc 2.39 or later, and the x86-64 libraries that it runs emulated, which it
  # depends on but a first stage does not unpack.
  "trixie-arm64 arm64 trixie box64 libstdc++6-amd64-cross libgcc-s1-amd64-cross kmod"
  "trixie-arm64-wine arm64 trixie wine wine64 libwine"
)
# The legs: NAME ROOT KERNEL PAGES PRESET [VARIABLE=VALUE...]. KERNEL is the Debian 13 package whose
# kernel is booted, PAGES the page size that the guest must show, PRESET the build and ctest preset
# run there; the variables are set for the guest's run of ctest (GUEST_CTEST_ARGS is added to its
# command line, GUEST_LABEL, when set, is the one label run, and GUEST_BINFMT registers the
# userland's interpreters with binfmt_misc; GUEST_WHOLE_PROGRAMS=1 runs each unit-test program once
# for all of its tests, as tests/guest/init says; GUEST_APPEND is added to the kernel's command
# line, GUEST_MEMORY replaces the 2 GiB, GUEST_UNSET names a variable of the guest's own to unset;
# GUEST_KEEP names a folder of the source tree that the guest sends back at its end, to start the
# next run with; GUEST_COLD, a regular expression, names the tests run instead of the whole suite
# while that folder is not there yet, unless GUEST_FULL=1 is set for this script; GUEST_DEADLINE
# replaces the deadline for that leg alone; GUEST_WITH=PRESET:TARGET builds TARGET of another preset
# too, for the guest's architecture, and puts it in the image at its path here).
# The box64 legs run the x86-64 build's own test files, with the dynarec on and off, and only
# what needs no x86-64 tool beyond the build (label box64). Their skips are the faults that the
# tests' probes find, and must be those that docs/platforms.md lists for the leg
# (PROTECTION_TEST_FAULTS_LISTED). Each unit-test program runs once, whole: started once for
# each of its tests, box64's translation of it took two thirds of the leg. box64's banner and log
# would be lines on the programs' stderr.
# The region's layout as /proc/self/maps shows it is left out: under box64 it differs from what
# the tests expect (docs/platforms.md).
box64="GUEST_BINFMT=1 GUEST_LABEL=box64 GUEST_WHOLE_PROGRAMS=1 GUEST_EXCLUDE=^ProbeRegionLayout\\. PROTECTION_TEST_FAULTS_LISTED=1 BOX64_NOBANNER=1 BOX64_LOG=0"
# Debian 12 builds no Wine for arm64, so the ARM64 Windows build runs on Debian 13's: its ntdll.so
# is marked for BTI, but its syscall and unix-call dispatchers have no landing pad, so on a CPU
# that enforces BTI, as -cpu max does, every Wine process loops on illegal instructions. And its
# fixes/temporary-directory.patch frees getenv("TMPDIR") when /run/user/UID is missing, as in the
# guest: Wine crashes at start with TMPDIR set. The guest's files are in its memory, half of
# which is its root file system: the userland, 900 MB with Wine, and a prefix being made, 545 MB
# before its built-ins are linked (tests/windows/wine_prefix.sh), need 6 GiB; and the Wine command
# wants 1600 MiB free for a fresh prefix of its own, which 8 GiB leaves. At 64 KiB pages each
# small file of the tree takes a whole page of that memory, and the suite ran out of room in 2 GiB.
# Making the Windows suite's prefixes takes arm64 Wine some 10 minutes under TCG on two cores, and
# a fresh clone, as in CI, has none kept: there the leg runs the program and the reader alone,
# through the Wine command in a prefix of its own (reader_program_null). With the prefixes kept,
# or GUEST_FULL=1, it runs the whole suite. The Wine command that runs the Windows readers is a
# Linux program: the arm64 build's.
legs=(
  "arm64-4k bookworm-arm64 linux-image-arm64 4096 linux-aarch64-guest"
  "arm64-16k bookworm-arm64 linux-image-arm64-16k 16384 linux-aarch64-guest"
  "box64-4k trixie-arm64 linux-image-arm64 4096 linux $box64"
  "box64-4k-interp trixie-arm64 linux-image-arm64 4096 linux $box64 BOX64_DYNAREC=0"
  "box64-16k trixie-arm64 linux-image-arm64-16k 16384 linux $box64"
  "box64-16k-interp trixie-arm64 linux-image-arm64-16k 16384 linux $box64 BOX64_DYNAREC=0"
  "ppc64le-4k bookworm-ppc64el linux-image-powerpc64le 4096 linux-ppc64le-guest"
  "ppc64le-64k bookworm-ppc64el linux-image-powerpc64le-64k 65536 linux-ppc64le-guest GUEST_MEMORY=4096"
  "riscv64-4k trixie-riscv64 linux-image-riscv64 4096 linux-riscv64-guest"
  "s390x-4k bookworm-s390x linux-image-s390x 4096 linux-s390x-guest"
  "wine-arm64-4k trixie-arm64-wine linux-image-arm64 4096 windows-aarch64-guest GUEST_APPEND=arm64.nobti GUEST_MEMORY=8192 GUEST_UNSET=TMPDIR WINE_LINK_BUILTINS=1 GUEST_KEEP=build/windows-aarch64-guest/wine GUEST_COLD=^reader_program_null$ GUEST_DEADLINE=3600 GUEST_WITH=linux-aarch64-guest:protection-test-wine"
)
# The platforms that run on this machine's own kernel, each a script of its own here that prints
# its leg's line in the same form: gVisor's sandbox and Valgrind.
host_legs=(gvisor valgrind)
if [ $# -gt 0 ]; then
  chosen=() chosen_host=()
  for want in "$@"; do
    found=
    for leg in "${legs[@]}"; do
      [ "${leg%% *}" = "$want" ] && chosen+=("$leg") found=1
    done
    for leg in "${host_legs[@]}"; do
      [ "$leg" = "$want" ] && chosen_host+=("$leg") found=1
    done
    [ -n "$found" ] || { echo "guest: no leg is named $want" >&2; exit 1; }
  done
  legs=(${chosen[@]+"${chosen[@]}"})
  host_legs=(${chosen_host[@]+"${chosen_host[@]}"})
fi
# The ARM64 Windows build's compilers are Debian 12's LLVM 14, needed only for its leg.
case " ${legs[*]} " in
  *" windows-aarch64-guest "*) scripts/deps clang-14 lld-14 llvm-14 mingw-w64-common dpkg-dev make python3 python3-distutils ;;
esac

# The line of NAME in the table that follows it.
entry() {
  local name=$1 line
  shift
  for line in "$@"; do
    [ "${line%% *}" = "$name" ] && { echo "$line"; return; }
  done
  echo "guest: no entry is named $name" >&2
  return 1
}

# The host's own Debian mirror serves the kernels (Debian 13's) and the userlands.
# shellcheck disable=SC2016 # the fields are apt's, not the shell's
mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' | sed -n 's/^Debian|Debian|//p' | head -n 1)
[ -n "$mirror" ] || { echo "guest: the host's apt names no Debian mirror" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf --one-file-system "$stage"' EXIT
# Each leg's kernel, userland and build are made before any guest boots, so that no leg waits on
# a download while another's clock runs.
declare -A kernels images
for leg in ${legs[@]+"${legs[@]}"}; do
  read -r name root meta _ preset settings <<<"$leg"
  userland=$(entry "$root" "${roots[@]}")
  read -r _ arch release packages <<<"$userland"
  kernels[$name]=$("$here/kernel.sh" "$cache" "$mirror" "$arch" "$meta")
  [ -n "${images[$root $preset]:-}" ] && continue
  # shellcheck disable=SC2086 # the packages are words
  "$here/root.sh" "$cache/root-$root" "$mirror" "$arch" "$release" $packages
  # What the packages' maintainer scripts would have done for a userland, if it needs more than
  # root.sh does, is a script of its own.
  if [ -x "$here/root-$root.sh" ]; then "$here/root-$root.sh" "$cache/root-$root"; fi
  if [ "${GUEST_PREPARE:-}" = 1 ]; then
    images[$root $preset]=none
    continue
  fi
  cmake --preset "$preset" -DBUILD_TESTING=ON >/dev/null
  cmake --build --preset "$preset"
  with=()
  for setting in $settings; do
    case $setting in
      GUEST_WITH=*:*)
        setting=${setting#*=}
        cmake --preset "${setting%%:*}" -DBUILD_TESTING=ON >/dev/null
        cmake --build --preset "${setting%%:*}" --target "${setting#*:}"
        with+=("build/${setting%%:*}/${setting#*:}")
        ;;
    esac
  done
  # The initramfs: the userland, then the source tree and the build at their paths here. The
  # build's objects and archives are left out: only its programs and ctest's files are run there.
  tree=$stage/tree
  cp -a "$cache/root-$root" "$tree"
  mkdir -p "$tree$source"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$tree$source" -xf -
  build=build/$preset
  mkdir -p "$tree$source/$build"
  tar -C "$build" --exclude='*.o' --exclude='*.a' -cf - . | tar -C "$tree$source/$build" -xf -
  # A userland of another release has another CMake: the module that the build's PRE_TEST
  # discovery names by the host's path goes there too.
  for file in $(grep -rhos '/usr/share/cmake-[0-9.]*/Modules/GoogleTestAddTests\.cmake' "$build" --include='*.cmake' | sort -u); do
    if [ ! -e "$tree$file" ]; then
      mkdir -p "$tree${file%/*}"
      cp "$file" "$tree$file"
    fi
  done
  for file in ${with[@]+"${with[@]}"}; do
    mkdir -p "$tree$source/${file%/*}"
    cp -a "$file" "$tree$source/$file"
  done
  cp "$here/init" "$tree/init"
  # A userland for box64 gets the x86-64 libraries that the build links and it lacks.
  [ -x "$tree/usr/bin/box64" ] && "$here/box64_root.sh" "$tree" "$source/$build"
  images[$root $preset]=$stage/$root-$preset.cpio
  (cd "$tree" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) >"${images[$root $preset]}"
  rm -rf --one-file-system "$tree"
done

if [ "${GUEST_PREPARE:-}" = 1 ]; then
  echo "guest: the kernels and userlands of ${#legs[@]} legs are ready"
  exit 0
fi

# The emulator, machine and console for a guest of each Debian architecture. 2 GiB: the
# initramfs is held twice while the kernel unpacks it, and the tests need their own. pseries asks
# by default for the speculation mitigations of a real POWER9, which qemu's TCG lacks and warns
# of; the guest is told that they are absent.
machine() {
  case $1 in
    arm64) echo "qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on console=ttyAMA0" ;;
    ppc64el)
      echo "qemu-system-ppc64 -M pseries,cap-cfpc=broken,cap-sbbc=broken,cap-ibs=broken,cap-ccf-assist=off" \
        "-cpu power9 console=hvc0"
      ;;
    # OpenSBI, qemu's default firmware for virt, starts the kernel.
    riscv64) echo "qemu-system-riscv64 -M virt console=ttyS0" ;;
    s390x) echo "qemu-system-s390x -M s390-ccw-virtio -cpu max console=ttysclp0" ;;
    *) echo "guest: no machine for $1" >&2; exit 1 ;;
  esac
}

# The names of the tests on ctest's result lines, and on the guest's own for a program run whole,
# on one line.
names() {
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/p; s/^guest: test ([^ ]+): [A-Za-z]+$/\1/p' | paste -sd ' '
}
# The tests that docs/platforms.md lists as skipped on leg NAME, on one line: the backquoted names
# in the second column of the row, in a "| Legs | Skipped tests |" table, whose first names the leg.
listed_skips() {
  # shellcheck disable=SC2016 # the backquotes are the page's, not the shell's
  awk -F'|' -v leg="\`$1\`" '/^\| Legs \| Skipped tests \|/ { table = 1; next } !/^\|/ { table = 0 }
    table && index($2, leg) { print $3 }' "$source/docs/platforms.md" | grep -o '`[^`]*`' | tr -d '`' | paste -sd ' '
}
# Boots a leg's kernel with its image and checks what the guest wrote: its page size, ctest's
# status, and every test's result, of which the skipped ones are named.
failures=0
boot() {
  local name root meta pages preset settings
  read -r name root meta pages preset settings <<<"$1"
  local log=$cache/$name.log start=$SECONDS status=0 userland arch qemu console append="" memory=2048 keep="" leg_deadline=$deadline
  local cold="" subset=""
  userland=$(entry "$root" "${roots[@]}")
  read -r _ arch _ <<<"$userland"
  qemu=$(machine "$arch")
  read -r -a qemu <<<"$qemu"
  console=${qemu[-1]}
  unset 'qemu[-1]'
  # The leg's own settings go in an archive of their own after the image's, which the kernel
  # unpacks over it.
  mkdir -p "$stage/conf"
  {
    printf 'SOURCE_DIR=%q\nGUEST_PRESET=%q\n' "$source" "$preset"
    for setting in $settings; do
      case $setting in
        GUEST_APPEND=*) append+=" ${setting#*=}" ;;
        GUEST_MEMORY=*) memory=${setting#*=} ;;
        GUEST_DEADLINE=*) [ -n "${GUEST_DEADLINE:-}" ] || leg_deadline=${setting#*=} ;;
        GUEST_UNSET=*) printf 'unset %q\n' "${setting#*=}" ;;
        GUEST_KEEP=*)
          keep=${setting#*=}
          printf 'GUEST_KEEP=%q\n' "$keep"
          ;;
        GUEST_COLD=*) cold=${setting#*=} ;;
        GUEST_WITH=*) ;;
        *) printf 'export %q=%q\n' "${setting%%=*}" "${setting#*=}" ;;
      esac
    done
    if [ -n "$cold" ] && [ ! -e "$source/$keep" ] && [ "${GUEST_FULL:-}" != 1 ]; then
      printf 'export GUEST_CTEST_ARGS=%q\n' "-R $cold"
      subset=" (nothing kept yet: $cold alone; GUEST_FULL=1 runs the whole suite)"
    fi
  } >"$stage/conf/guest.conf"
  # The kernel's own binfmt_misc module, for a userland that registers interpreters.
  local files=guest.conf
  if [ -e "${kernels[$name]}.binfmt_misc.ko.xz" ]; then
    cp "${kernels[$name]}.binfmt_misc.ko.xz" "$stage/conf/binfmt_misc.ko.xz"
    files+=$'\nbinfmt_misc.ko.xz'
  fi
  { cat "${images[$root $preset]}"; (cd "$stage/conf" && echo "$files" | cpio -o -H newc -R 0:0 --quiet); } \
    >"$stage/rd.cpio"
  # What the guest keeps comes back as a tar on a virtio console port of its own.
  local kept=$cache/$name.kept.tar
  rm -f "$kept"
  if [ -n "$keep" ]; then
    qemu+=(-device virtio-serial-pci -chardev "file,id=kept,path=$kept" -device virtserialport,chardev=kept,name=kept)
  fi
  timeout --kill-after=10 "$leg_deadline" "${qemu[@]}" -m "$memory" -smp 2 \
    -display none -monitor none -serial "file:$log" -nic none -no-reboot \
    -kernel "${kernels[$name]}" -initrd "$stage/rd.cpio" -append "$console quiet rdinit=/init panic=-1$append" \
    </dev/null || status=$?
  # Only a whole tar replaces what was kept before.
  if [ -n "$keep" ] && tar -tf "$kept" >/dev/null 2>&1; then
    rm -rf --one-file-system "${source:?}/$keep"
    tar -C "$source" -xf "$kept"
  fi
  rm -f "$kept"
  # The console's line ends, and the colours that a program may have left on a line, are no text.
  tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$log.txt"
  local seen translated results ran skipped failed listed verdict=ok
  seen=$(sed -n 's/^guest: page size \([0-9][0-9]*\)$/\1/p' "$log.txt")
  translated=$(sed -n 's/^guest: page size under box64 //p' "$log.txt")
  results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: |^guest: test [^ ]+: [A-Za-z]+$' "$log.txt" || true)
  ran=$(grep -c . <<<"$results" || true)
  skipped=$(grep -E '\*\*\*Skipped |: Skipped$' <<<"$results" | names || true)
  failed=$(grep -vE ' Passed +[0-9.]+ sec$|\*\*\*Skipped |: (Passed|Skipped)$' <<<"$results" | names || true)
  if [ "$status" -ne 0 ] || ! grep -qx 'guest: end' "$log.txt"; then
    verdict="did not finish (qemu status $status, deadline $leg_deadline s)"
  elif [ "$seen" != "$pages" ]; then
    verdict="page size $seen, not $pages"
  elif ! grep -qx 'guest: ctest status 0' "$log.txt" || [ -n "$failed" ] || [ "$ran" -eq 0 ]; then
    verdict="tests failed: ${failed:-see the log}"
  elif [[ " $settings " == *" PROTECTION_TEST_FAULTS_LISTED=1 "* ]]; then
    listed=$(listed_skips "$name")
    if [ "$(tr ' ' '\n' <<<"$skipped" | sort)" != "$(tr ' ' '\n' <<<"$listed" | sort)" ]; then
      verdict="the skipped tests are not docs/platforms.md's for $name: $(comm -3 <(tr ' ' '\n' <<<"$skipped" | sort) \
        <(tr ' ' '\n' <<<"$listed" | sort) | sed 's/^\t/listed but run: /; /^listed/!s/^/not listed: /' | paste -sd ';')"
    fi
  fi
  echo "guest $name: $(sed -n 's/^guest: kernel //p' "$log.txt"), page size $seen${translated:+, under box64 $translated}; $ran tests run$subset," \
    "$(wc -w <<<"$skipped") of them skipped ($skipped); $((SECONDS - start)) s: $verdict"
  if [ "$verdict" != ok ]; then
    cat "$log.txt"
    failures=$((failures + 1))
  fi
}
for leg in ${legs[@]+"${legs[@]}"}; do
  boot "$leg"
done
for leg in ${host_legs[@]+"${host_legs[@]}"}; do
  "$here/$leg.sh" "$cache" || failures=$((failures + 1))
done
[ "$failures" -eq 0 ]
