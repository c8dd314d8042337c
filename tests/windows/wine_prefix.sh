#!/usr/bin/env bash
# usage: WINEARCH=win32|win64 wine_prefix.sh make|start|stop PREFIX
#   make   makes a Wine prefix fit for tests, once, and leaves no wineserver running
#   start  makes it and starts its wineserver and services for the tests that follow
#   stop   stops that wineserver
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# The build chooses: a prefix of the wrong arch cannot run its programs, or not on their own path.
export WINEARCH=${WINEARCH:?"set WINEARCH to win32 or win64"}

if [ "$action" = stop ]; then
  wineserver -k 2>/dev/null || true
  exit 0
fi

# A prefix keeps the arch that it was made with; one of another arch is made anew.
if [ -f "$WINEPREFIX/.configured" ] && ! grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg" 2>/dev/null; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/.configured" ]; then
  mkdir -p "$WINEPREFIX"
  env -u DISPLAY wineboot -i </dev/null >/dev/null 2>&1
  # An unhandled exception would otherwise open a crash dialog that waits for ever; with no
  # window manager, Wine would wait 2 s after each box for one.
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.configured"
fi

if [ "$action" = start ]; then
  # The server, and the services that the first program starts, stay up for the tests that
  # follow; they must not hold ctest's output open, so their stdio is detached. They run with no
  # display: the tests in this prefix show no windows.
  setsid wineserver -p </dev/null >/dev/null 2>&1
  env -u DISPLAY wine reg query 'HKCU\Software\Wine\WineDbg' </dev/null >/dev/null 2>&1
fi
