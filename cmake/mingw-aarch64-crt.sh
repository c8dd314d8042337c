#!/usr/bin/env bash
# usage: mingw-aarch64-crt.sh PREFIX
# Makes PREFIX a sysroot for aarch64-w64-mingw32 with clang-14, once: Debian packages a MinGW-w64
# CRT and a C++ library for x86 Windows alone. The CRT and the import libraries come from Debian's
# own mingw-w64 source, at the version of the installed mingw-w64-common, whose headers they are
# built with; libc++, libc++abi and libunwind from Debian's llvm-toolchain-14 source, at the
# version of the installed clang-14. Both are fetched with an apt configuration of this script's
# own, so the host's apt keeps its sources and state.
set -eu
# What this relies on and may have inherited: a umask that lets the build read its own files, and
# a relative PREFIX said from where it was given.
umask 022
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
# The compiler drivers: clang-14 told the target, the sysroot, its libc++ and lld, as a GCC cross
# compiler knows them by itself, whatever flags a build sets. Link options only on a link: clang
# warns of an option that a step does not use.
mkdir -p "$prefix/bin"
for driver in clang clang++; do
  extra=
  [ "$driver" = clang++ ] && extra=" -stdlib=libc++"
  cat >"$prefix/bin/aarch64-w64-mingw32-$driver.part" <<DRIVER
#!/bin/sh
# $driver for aarch64-w64-mingw32, on the sysroot of this folder's parent. Its runtimes are static
# alone, so every link is -static.
sysroot=\$(cd "\$(dirname "\$0")/.." && pwd)
link="--ld-path=ld.lld-14 -static"
for argument; do
  case \$argument in -c | -S | -E | -M | -MM) link= ;; esac
done
exec $driver-14 --target=aarch64-w64-mingw32 --sysroot="\$sysroot"$extra \$link "\$@"
DRIVER
  chmod +x "$prefix/bin/aarch64-w64-mingw32-$driver.part"
  mv "$prefix/bin/aarch64-w64-mingw32-$driver.part" "$prefix/bin/aarch64-w64-mingw32-$driver"
done
# Builds configured side by side (CI's guests beside the test command) make it once: the one that
# comes second waits for the first, then finds it made.
exec 9>"$prefix/lock"
flock 9
[ -e "$prefix/made" ] && exit 0
here=$(cd "$(dirname "$0")" && pwd)
for tool in clang-14 clang++-14 ld.lld-14 cmake ninja llvm-ar-14 llvm-ranlib-14 llvm-dlltool-14 apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "mingw-aarch64-crt: $tool is missing" >&2; exit 1; }
done
# libc++'s utils/merge_archives.py, which puts libc++abi into libc++.a, imports distutils.spawn:
# Debian 12's Python has it only in python3-distutils.
python3 -c 'import distutils.spawn' 2>/dev/null ||
  { echo "mingw-aarch64-crt: python3 has no distutils (Debian 12: python3-distutils)" >&2; exit 1; }
version=$(dpkg-query -W -f='${Version}' mingw-w64-common 2>/dev/null) ||
  { echo "mingw-aarch64-crt: mingw-w64-common is not installed" >&2; exit 1; }
llvm_version=$(dpkg-query -W -f='${Version}' clang-14)
# shellcheck disable=SC2016 # the fields are apt's, not the shell's
mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' | sed -n 's/^Debian|Debian|//p' | head -n 1)
[ -n "$mirror" ] || { echo "mingw-aarch64-crt: the host's apt names no Debian mirror" >&2; exit 1; }
. /etc/os-release

# autoconf's configure refuses a source or build folder whose path has a space or a shell
# metacharacter, and the tree may be cloned anywhere: the sources are built, and the sysroot
# installed, in a folder of a plain name, and the sysroot copied into PREFIX at the end.
case ${TMPDIR:-} in
  /*) temporary=$TMPDIR ;;
  *) temporary=/tmp ;;
esac
case $temporary in
  *[!A-Za-z0-9_./-]*) temporary=/tmp ;;
esac
work=$(mktemp -d "$temporary/mingw-aarch64.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
staged=$work/sysroot
APT_CONFIG=$("$here/../scripts/private-apt" "$work/apt" \
  "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME main")
export APT_CONFIG
log=$work/build.log
apt-get update -q >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
(cd "$work/src" && apt-get source -q "mingw-w64=$version") >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
source=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'mingw-w64-*' | head -n 1)

(cd "$work/src" && apt-get source -q --download-only "llvm-toolchain-14=$llvm_version") >>"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }

# The CRT: the headers are mingw-w64-common's. clang-14 knows the target itself; the LLVM tools
# stand in for binutils, which Debian has for x86 Windows only.
target=(clang-14 --target=aarch64-w64-mingw32)
# The headers sit where clang's driver looks for the target's own, beside the sysroot's include/,
# which gets libc++'s.
rm -rf "$prefix/aarch64-w64-mingw32" "$prefix/include" "$prefix/lib" "$prefix/made"
mkdir -p "$work/crt" "$staged/lib" "$staged/aarch64-w64-mingw32"
ln -s /usr/share/mingw-w64/include "$staged/aarch64-w64-mingw32/include"
(
  cd "$work/crt"
  "$source/mingw-w64-crt/configure" --host=aarch64-w64-mingw32 --prefix="$staged" \
    --disable-lib32 --disable-lib64 --enable-libarm64 \
    CC="${target[*]} -isystem /usr/share/mingw-w64/include -ffile-prefix-map=$source=mingw-w64" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 DLLTOOL=llvm-dlltool-14
  make -j"$(nproc)"
  make install
) >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }

# clang's MinGW driver links libgcc and libgcc_eh after every program. Ours holds the one helper
# of the compiler's that this target needs, __chkstk; libgcc_eh is the unwinder, libunwind, made
# below (empty until then, for the C++ runtimes' own links).
"${target[@]}" -c "$here/mingw-aarch64-chkstk.S" -o "$work/chkstk.o"
llvm-ar-14 rcs "$staged/lib/libgcc.a" "$work/chkstk.o"
llvm-ar-14 rcs "$staged/lib/libgcc_eh.a"

# The C++ runtimes, static, with libc++abi inside libc++.a; only their folders of the source.
mkdir -p "$work/llvm"
tar -C "$work/llvm" --strip-components=1 -xJf "$work"/src/llvm-toolchain-14_*.orig.tar.xz \
  --wildcards '*/libcxx/*' '*/libcxxabi/*' '*/libunwind/*' '*/runtimes/*' '*/cmake/*' '*/llvm/utils/*'
# Their assertions name their source files, which go into every program that links them: named
# from the source's own top, wherever this sysroot is made.
flags="--sysroot=$staged -ffile-prefix-map=$work/llvm=llvm-toolchain-14"
cmake -G Ninja -S "$work/llvm/runtimes" -B "$work/runtimes" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staged" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=ARM64 \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER_TARGET=aarch64-w64-mingw32 -DCMAKE_CXX_COMPILER_TARGET=aarch64-w64-mingw32 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="--ld-path=ld.lld-14" \
  -DCMAKE_AR="$(command -v llvm-ar-14)" -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" \
  -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_CXX_COMPILER_WORKS=ON \
  -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" \
  -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_STATIC=ON \
  -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_LIBDIR_SUFFIX= \
  -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON -DLIBCXX_CXX_ABI=libcxxabi \
  -DLIBCXX_LIBDIR_SUFFIX= -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
  -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cmake --build "$work/runtimes" --target install >>"$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
cp "$staged/lib/libunwind.a" "$staged/lib/libgcc_eh.a"
cp -a "$staged/." "$prefix/"
touch "$prefix/made"
