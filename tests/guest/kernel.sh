#!/usr/bin/env bash
# usage: kernel.sh CACHE-DIR MIRROR ARCH METAPACKAGE
# Prints the path of the kernel of Debian 13's METAPACKAGE's flavour (linux-image-arm64,
# linux-image-arm64-16k, linux-image-powerpc64le, linux-image-powerpc64le-64k), downloaded for
# ARCH with an apt configuration of this script's own under CACHE-DIR: the host's apt keeps its
# own sources, state and architectures. Of the flavour's linux-image-6.12.N+deb13-FLAVOUR
# packages in the index, the newest whose file downloads is taken, and named on stderr. A kernel
# already extracted under CACHE-DIR is not downloaded again.
set -eu
mkdir -p "$1"
cache=$(cd "$1" && pwd) mirror=$2 arch=$3 meta=$4
apt=$cache/apt-$arch
mkdir -p "$cache/kernels"
APT_CONFIG=$("$(dirname "$0")/../../scripts/private-apt" "$apt" \
  "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" "$arch")
export APT_CONFIG

apt-get update -q >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
# The archive's index can name a kernel whose file is not yet (or no longer) on the mirror, so
# every 6.12 package of the flavour is a candidate, newest first.
flavour=${meta#linux-image-}
candidates=$(apt-cache pkgnames linux-image-6.12. | grep -xE "linux-image-6\.12\.[0-9]+\+deb13-$flavour" | sort -rV || true)
[ -n "$candidates" ] || { echo "kernel.sh: the index lists no linux-image-6.12.N+deb13-$flavour package" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for package in $candidates; do
  version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p')
  vmlinuz=$cache/kernels/${package}_$version.vmlinuz
  # binfmt_misc, by which a guest runs programs of another architecture, is a module of Debian's
  # kernels; it is kept beside the kernel, as FILE.binfmt_misc.ko.xz, where the package has it.
  if [ ! -s "$vmlinuz" ] || [ ! -e "$vmlinuz.modules" ]; then
    if ! (cd "$work" && apt-get download -q "$package=$version" >"$work/download.log" 2>&1); then
      echo "kernel.sh: $package $version is in the index, but its file does not download:" \
        "$(grep -m 1 '^E: ' "$work/download.log" || tail -n 1 "$work/download.log")" >&2
      continue
    fi
    # arm64's kernel is a compressed vmlinuz, ppc64el's the ELF vmlinux itself.
    dpkg-deb --fsys-tarfile "$work"/*.deb | tar -xO --wildcards './boot/vmlinu[xz]-*' >"$vmlinuz.part"
    mv "$vmlinuz.part" "$vmlinuz"
    module=$(dpkg-deb -c "$work"/*.deb | grep -o '\./[^ ]*/kernel/fs/binfmt_misc\.ko\.xz$' || true)
    if [ -n "$module" ]; then
      dpkg-deb --fsys-tarfile "$work"/*.deb | tar -xO "$module" >"$vmlinuz.binfmt_misc.ko.xz"
    fi
    : >"$vmlinuz.modules"
    rm -f "$work"/*.deb
  fi
  echo "kernel.sh: $meta: $package $version" >&2
  echo "$vmlinuz"
  exit 0
done
echo "kernel.sh: no linux-image-6.12.N+deb13-$flavour package in the index downloads" >&2
exit 1
