#!/usr/bin/env bash
# Which kernel kernel.sh takes, against an apt of its own: stubs of apt-get and apt-cache, on
# PATH, answer from an index of this script's making, whose newest file does not download (as
# the archive's index can name a file that its mirror does not hold yet). The real dpkg-deb
# packs and unpacks the kernels.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/bin"
# apt-cache pkgnames lists the index; show gives a package's version, and the metapackage's
# Depends, which names the newest kernel.
cat >"$work/bin/apt-cache" <<'STUB'
#!/usr/bin/env bash
case $1 in
  pkgnames) grep "^$2" "$INDEX" ;;
  show)
    package=${!#}
    case $package in
      linux-image-6.12.*) grep -qx "$package" "$INDEX" && echo "Version: $(sed 's/^linux-image-\(6\.12\.[0-9]*\)+.*/\1/' <<<"$package")-1" ;;
      *) echo "Depends: $(grep -x "linux-image-6\.12\.[0-9]*+deb13-${package#linux-image-}" "$INDEX" | sort -rV | head -n 1)" ;;
    esac
    ;;
esac
STUB
# apt-get update succeeds; download fails for the packages in MISSING, with apt's 404 line, and
# otherwise makes a .deb whose kernel names the package.
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
[ "$1" = update ] && exit 0
package=${!#}
package=${package%%=*}
if grep -qx "$package" "$MISSING"; then
  echo "E: Failed to fetch $package.deb  404  Not Found"
  exit 100
fi
tree=$(mktemp -d)
mkdir -p "$tree/DEBIAN" "$tree/boot"
printf 'Package: %s\nVersion: 1\nArchitecture: all\nMaintainer: none\nDescription: none\n' "$package" >"$tree/DEBIAN/control"
echo "kernel of $package" >"$tree/boot/vmlinux-test"
dpkg-deb --build "$tree" "$package.deb" >/dev/null
rm -rf "$tree"
STUB
chmod +x "$work/bin/apt-cache" "$work/bin/apt-get"
export PATH=$work/bin:$PATH INDEX=$work/index MISSING=$work/missing

# The index of every case: three 4 KiB kernels and two 64 KiB ones, whose names share a prefix.
printf '%s\n' linux-image-6.12.99+deb13-powerpc64le linux-image-6.12.107+deb13-powerpc64le \
  linux-image-6.12.117+deb13-powerpc64le linux-image-6.12.107+deb13-powerpc64le-64k \
  linux-image-6.12.117+deb13-powerpc64le-64k linux-image-powerpc64le linux-image-powerpc64le-64k >"$INDEX"

# expect CASE METAPACKAGE MISSING... -- STATUS PACKAGE: kernel.sh's status, and the package whose
# kernel it gives and names on stderr (none for a failure, which must say why).
expect() {
  local name=$1 meta=$2 status=0 out err
  shift 2
  : >"$MISSING"
  while [ "$1" != -- ]; do echo "$1" >>"$MISSING"; shift; done
  local want_status=$2 want=$3
  out=$("$here/kernel.sh" "$work/cache" mirror ppc64el "$meta" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  if [ "$status" -ne "$want_status" ]; then
    fail "$name: status $status, not $want_status: $err"
  elif [ -n "$want" ]; then
    [ "$(cat "$out" 2>/dev/null)" = "kernel of $want" ] || fail "$name: $out is not the kernel of $want"
    [[ $err == *"kernel.sh: $meta: $want "* ]] || fail "$name: stderr does not name $want: $err"
  else
    [ -n "$err" ] || fail "$name: no line says why"
  fi
}
expect "newest downloads" linux-image-powerpc64le -- 0 linux-image-6.12.117+deb13-powerpc64le
rm -rf "$work/cache"
expect "newest missing" linux-image-powerpc64le linux-image-6.12.117+deb13-powerpc64le \
  -- 0 linux-image-6.12.107+deb13-powerpc64le
# 6.12.107 is kept from the case before: nothing of it need download again.
expect "kept kernel" linux-image-powerpc64le linux-image-6.12.117+deb13-powerpc64le \
  linux-image-6.12.107+deb13-powerpc64le -- 0 linux-image-6.12.107+deb13-powerpc64le
expect "other flavour" linux-image-powerpc64le-64k linux-image-6.12.117+deb13-powerpc64le-64k \
  -- 0 linux-image-6.12.107+deb13-powerpc64le-64k
rm -rf "$work/cache"
expect "none downloads" linux-image-powerpc64le-64k linux-image-6.12.117+deb13-powerpc64le-64k \
  linux-image-6.12.107+deb13-powerpc64le-64k -- 1 ""
expect "no such flavour" linux-image-powerpc64le-16k -- 1 ""
[ "$failures" -eq 0 ]
