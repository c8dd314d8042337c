#!/usr/bin/env bash
# usage: kernel.sh CACHE-DIR MIRROR METAPACKAGE
# Prints the path of the vmlinuz of the kernel that Debian 13's METAPACKAGE (linux-image-arm64,
# linux-image-arm64-16k) depends on today, downloaded for arm64 with an apt configuration of this
# script's own under CACHE-DIR: the host's apt keeps its own sources, state and architectures.
# A kernel already extracted under CACHE-DIR is not downloaded again.
set -eu
mkdir -p "$1"
cache=$(cd "$1" && pwd) mirror=$2 meta=$3
apt=$cache/apt
mkdir -p "$apt/empty" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$cache/kernels"

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb [arch=arm64 signed-by=$keyring] $mirror trixie main" >"$apt/sources.list"
touch "$apt/state/status"
cat >"$apt/apt.conf" <<CONF
Dir::Etc::main "$apt/empty/apt.conf";
Dir::Etc::parts "$apt/empty";
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/empty";
Dir::Etc::preferences "$apt/empty/preferences";
Dir::Etc::preferencesparts "$apt/empty";
Dir::Etc::trusted "$keyring";
Dir::Etc::trustedparts "$apt/empty";
Dir::State "$apt/state";
Dir::State::status "$apt/state/status";
Dir::Cache "$apt/cache";
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$apt/apt.conf

apt-get update -q >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
depends=$(apt-cache show --no-all-versions "$meta" | sed -n 's/^Depends: //p')
package=$(tr ',' '\n' <<<"$depends" | grep -o 'linux-image-6\.12\.[^ ]*' | head -n 1)
[ -n "$package" ] || { echo "kernel.sh: $meta depends on no linux-image-6.12 package: $depends" >&2; exit 1; }
version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p')
vmlinuz=$cache/kernels/${package}_$version.vmlinuz
if [ ! -s "$vmlinuz" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -q "$package=$version" >&2)
  dpkg-deb --fsys-tarfile "$work"/*.deb | tar -xO --wildcards './boot/vmlinuz-*' >"$vmlinuz.part"
  mv "$vmlinuz.part" "$vmlinuz"
fi
echo "$vmlinuz"
