# Sourced by the fresh-machine checks: a minimal Debian root made with debootstrap, holding this
# source tree at /src, and gone with all that ran in it when the script ends.
#   make_root CODENAME   makes it in $root; with "mounts", also /sys, /dev and /dev/pts
#   in_root COMMAND...   runs COMMAND there as root, with a clean environment and no stdin
scripts/deps debootstrap
root=$(mktemp -d /var/tmp/debian-root.XXXXXX)
# mktemp makes it 0700; a machine's / lets every user through, as the tests run as nobody need.
chmod 755 "$root"
work=$(mktemp -d)
# It runs on every way out, under set -e: a mount that was never made must not stop it.
cleanup() {
  # What the tests left running there (a wineserver, an Xvfb) would hold the mounts.
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then kill -KILL "${proc#/proc/}" 2>/dev/null || true; fi
  done
  for mount in dev/pts dev sys proc; do
    if mountpoint -q "$root/$mount"; then umount -l "$root/$mount"; fi
  done
  if mountpoint -q "$root"; then umount -l "$root"; fi
  rm -rf --one-file-system "$root" "$work"
}
trap cleanup EXIT

make_root() {
  debootstrap --variant=minbase "$1" "$root" >"$work/debootstrap.log" 2>&1 || {
    cat "$work/debootstrap.log"
    exit 1
  }
  mkdir "$root/src"
  git ls-files -z | tar --null -T - -cf - | tar -C "$root/src" -xf -
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The root a mount of its own, as a machine's root is, so that a mount namespace can be made in
  # it (unshare makes its mounts private, which needs / to be a mount); private, so that nothing
  # mounted in it reaches the host.
  mount --bind "$root" "$root"
  mount --make-private "$root"
  mount -t proc proc "$root/proc"
  if [ "${2:-}" = mounts ]; then
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    # A terminal of the root's own, for the tests that run the program at one.
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  fi
}

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@" </dev/null
}
