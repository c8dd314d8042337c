# Sourced by CI's steps: a fresh minimal Debian machine, as a new user has one, made with
# debootstrap (minbase, with git), and gone with all that ran in it when the script ends. Every root
# takes its packages through this machine's apt cache, one install at a time (scripts/deps' lock),
# so that nothing is fetched twice.
#   make_root CODENAME        makes it in $root, with /proc, /sys, /dev and /dev/pts
#   clone_into_root PATH      a git clone of this tree's commit at PATH there, as a user makes one
#   in_root COMMAND...        runs COMMAND there as root, with a clean environment and no stdin
scripts/deps debootstrap git
root=$(mktemp -d /var/tmp/debian-root.XXXXXX)
# mktemp makes it 0700; a machine's / lets every user through, as the tests run as nobody need.
chmod 755 "$root"
work=$(mktemp -d)
cache=/var/cache/apt/archives
lock=/run/lock/protection-test-deps
mkdir -p "$cache/partial" /run/lock
touch "$lock"
# Every mount under the root, innermost first.
mounts=(run/lock/protection-test-deps var/cache/apt/archives dev/pts dev sys proc)
# It runs on every way out, under set -e: a mount that was never made must not stop it. The root is
# removed only once nothing is mounted in it: the apt cache bound there is this machine's own.
cleanup() {
  # What the tests left running there (a wineserver, an Xvfb) would hold the mounts.
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then kill -KILL "${proc#/proc/}" 2>/dev/null || true; fi
  done
  for mount in "${mounts[@]}"; do
    if mountpoint -q "$root/$mount"; then umount -l "$root/$mount"; fi
  done
  if mountpoint -q "$root"; then umount -l "$root"; fi
  if findmnt -rn -o TARGET | grep -q -F "$root/"; then
    echo "root: $root is left, as something is still mounted in it" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

make_root() {
  # Two roots of one release made at once would fetch the same files into the cache side by side.
  flock "$lock" debootstrap --variant=minbase --include=git --cache-dir="$cache" "$1" "$root" \
    >"$work/debootstrap.log" 2>&1 || {
    cat "$work/debootstrap.log"
    exit 1
  }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A root that goes when the step ends needs no sync of every file that dpkg unpacks: the test
  # command's packages are some 900.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
  # The root a mount of its own, as a machine's root is, so that a mount namespace can be made in
  # it (unshare makes its mounts private, which needs / to be a mount); private, so that nothing
  # mounted in it reaches the host.
  mount --bind "$root" "$root"
  mount --make-private "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  # A terminal of the root's own, for the tests that run the program at one.
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  # This machine's apt cache, and the lock by which scripts/deps installs one set at a time here
  # and in every root: two apts in one cache at once would fail on its lock.
  mkdir -p "$root/var/cache/apt/archives" "$root/run/lock"
  mount --bind "$cache" "$root/var/cache/apt/archives"
  touch "$root$lock"
  mount --bind "$lock" "$root$lock"
}

clone_into_root() {
  local branch
  # The commit on its branch, as a clone of the repository has it.
  branch=$(git symbolic-ref -q --short HEAD || true)
  git bundle create -q "$root/var/tmp/tree.bundle" HEAD ${branch:+"$branch"}
  in_root mkdir -p "$(dirname "$1")"
  in_root git clone -q /var/tmp/tree.bundle "$1"
  rm "$root/var/tmp/tree.bundle"
}

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@" </dev/null
}
