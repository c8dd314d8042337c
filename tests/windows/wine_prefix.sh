#!/usr/bin/env bash
# usage: WINEARCH=win32|win64 wine_prefix.sh make|start|stop PREFIX
#        WINEARCH=win32|win64 wine_prefix.sh drivers DIR
#   make     makes a Wine prefix fit for tests, unless it is one already, and leaves no wineserver
#            running
#   drivers  makes DIR/base so, then DIR/x11 and DIR/null as copies of it with that graphics
#            driver: the driver is a setting of the whole prefix
#   start    starts the wineserver and services of a prefix made so, for the tests that follow
#   stop     stops that wineserver
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# The build chooses: a prefix of the wrong arch cannot run its programs, or not on their own path.
export WINEARCH=${WINEARCH:?"set WINEARCH to win32 or win64"}
unset DISPLAY WAYLAND_DISPLAY

on() { # PREFIX COMMAND...
  local prefix=$1
  shift
  WINEPREFIX=$prefix "$@"
}

# Debian's Wine keeps each prefix's server socket in a folder of /tmp (wine-XXXXXX), whose name
# it writes in the prefix's file "wineserver" when the prefix's first server starts, and which it
# never removes; it makes the folder again, of the same name, for the prefix's next server. So
# the folder goes whenever the server does. (Setting TMPDIR would keep it out of /tmp, but Debian
# 13's Wine crashes at start whenever TMPDIR is set and /run/user/UID does not exist.)
stop_server() { # PREFIX
  local folder
  on "$1" wineserver -k 2>/dev/null || true
  on "$1" wineserver -w 2>/dev/null || true
  folder=$(cat "$1/wineserver" 2>/dev/null) || folder=
  case $folder in wine-??????) rm -rf "/tmp/$folder" ;; esac
}

# Removes a prefix, and its server's folder with it.
remove() { # PREFIX
  if [ -d "$1" ]; then stop_server "$1"; fi
  rm -rf "$1"
}

# What Wine said while a prefix was checked and made, for the message of a failure.
log=$WINEPREFIX.log
mkdir -p "$(dirname "$log")"
: >"$log"
trap 'rm -f "$log"' EXIT
failed() { # PREFIX WHAT
  echo "wine_prefix.sh: $2 failed in $1; Wine said:"
  cat "$log"
  exit 1
}

# A prefix is finished by writing its marker, which names its graphics driver. It is fit only
# with the marker, the build's arch, and a program that runs and reads back a setting: a
# half-made prefix (a full disk, an interrupted run) is made again rather than failing every
# later test.
fit() { # PREFIX [DRIVER]
  local marker status
  marker=$(cat "$1/.configured" 2>/dev/null) || return 1
  if [ -n "${2:-}" ] && [ "$marker" != "$2" ]; then return 1; fi
  grep -qx "#arch=$WINEARCH" "$1/system.reg" 2>/dev/null || return 1
  on "$1" wine reg query 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog </dev/null >>"$log" 2>&1
  status=$?
  stop_server "$1"
  return "$status"
}

setting() { # PREFIX KEY NAME TYPE DATA
  on "$1" wine reg add "$2" /v "$3" /t "$4" /d "$5" /f </dev/null >>"$log" 2>&1 || failed "$1" "reg add $2 /v $3"
}

# Once its settings are saved, checks the prefix and marks it finished.
finish() { # PREFIX DRIVER
  on "$1" wineserver -w
  echo "$2" >"$1/.configured"
  fit "$1" "$2" || {
    rm -f "$1/.configured"
    failed "$1" "the check of the new prefix"
  }
}

# wineboot copies each of Wine's built-in PE modules into the prefix (545 MB of arm64 Wine 10's);
# links to Wine's own files load the same and take next to nothing. Asked for with
# WINE_LINK_BUILTINS=1 only where Wine's own files are a throwaway copy, as in a guest whose files
# are all in memory: a Wine that updates the prefix later writes its placeholders through the links,
# and as root would overwrite Wine's own files with them.
link_builtins() { # PREFIX
  local file builtin
  find "$1/drive_c/windows/system32" "$1/drive_c/windows/syswow64" -type f -print0 2>/dev/null |
    while IFS= read -r -d '' file; do
      for builtin in /usr/lib/*/wine/*-windows/"${file##*/}" /usr/lib/wine/*-windows/"${file##*/}"; do
        if cmp -s "$file" "$builtin"; then
          ln -sf "$builtin" "$file"
          break
        fi
      done
    done
}

make_prefix() { # PREFIX
  if fit "$1"; then return 0; fi
  remove "$1"
  # Wine makes the prefix, but not the folders above it.
  mkdir -p "$(dirname "$1")"
  on "$1" wineboot -i </dev/null >>"$log" 2>&1 || failed "$1" wineboot
  on "$1" wineserver -w
  if [ "${WINE_LINK_BUILTINS:-}" = 1 ]; then link_builtins "$1"; fi
  # An unhandled exception would otherwise open a crash dialog that waits for ever; with no
  # window manager, Wine would wait 2 s after each box for one.
  setting "$1" 'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0
  setting "$1" 'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N
  finish "$1" default
}

# A copy of the base, with the graphics driver given. It is copied beside and then put in place,
# unmarked, so that a copy cut short is never taken for a finished prefix.
copy_prefix() { # BASE PREFIX DRIVER
  if fit "$2" "$3"; then return 0; fi
  remove "$2"
  rm -rf "$2.new"
  cp -a --reflink=auto "$1" "$2.new"
  rm -f "$2.new/.configured" "$2.new/wineserver"
  mv "$2.new" "$2"
  setting "$2" 'HKCU\Software\Wine\Drivers' Graphics REG_SZ "$3"
  finish "$2" "$3"
}

case $action in
  make)
    make_prefix "$WINEPREFIX"
    ;;
  drivers)
    dir=$WINEPREFIX
    # The prefixes of the layout before this one, one for each test script, 0.6 to 1.3 GB each.
    rm -rf "$dir/tests" "$dir/relay" "$dir/seh" "$dir/reader" "$dir/reader-x11"
    make_prefix "$dir/base"
    copy_prefix "$dir/base" "$dir/x11" x11
    copy_prefix "$dir/base" "$dir/null" null
    ;;
  start)
    fit "$WINEPREFIX" || failed "$WINEPREFIX" "the check of a prefix that should have been made"
    # The server, and the services that the first program starts, stay up for the tests that
    # follow; they must not hold ctest's output open, so their stdio is detached.
    on "$WINEPREFIX" setsid wineserver -p </dev/null >/dev/null 2>&1
    on "$WINEPREFIX" wine reg query 'HKCU\Software\Wine\WineDbg' </dev/null >/dev/null 2>&1
    ;;
  stop)
    stop_server "$WINEPREFIX"
    ;;
esac
