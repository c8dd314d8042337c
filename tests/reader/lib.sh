# shellcheck shell=bash
# Sourced by the reader's tests that run a case as another user (nobody, or a user of their own).

# usage: reachable_folder
# Makes a new folder of mode 755 that every user can reach, and prints its path; the caller
# removes it. What another user runs, reads or writes goes there, copied: the build and the clone
# may be in a home of mode 700, as root's is. The folder is made in TMPDIR when each folder on the
# way to it can be searched by others, else in /tmp or /var/tmp; its path is TMPDIR's with every
# link resolved, since a link does not open the folders that hold it.
reachable_folder() {
  local base path open folder
  for base in "${TMPDIR:-/tmp}" /tmp /var/tmp; do
    base=$(realpath -e -- "$base" 2>/dev/null) || continue
    # The last digit of a mode is the others' permissions, and 1 their search bit.
    path=$base open=yes
    while [ -n "$open" ]; do
      [ $((8#$(stat -c %a -- "$path") & 1)) -eq 1 ] || open=
      [ "$path" = / ] && break
      path=$(dirname -- "$path")
    done
    [ -n "$open" ] || continue
    folder=$(mktemp -d -- "$base/reader-test.XXXXXXXX" 2>/dev/null) || continue
    if chmod 755 -- "$folder"; then
      echo "$folder"
      return 0
    fi
    rm -rf -- "$folder"
  done
  echo "no folder here that other users can reach, in TMPDIR, /tmp or /var/tmp" >&2
  return 1
}
