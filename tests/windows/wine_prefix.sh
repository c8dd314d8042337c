#!/usr/bin/env bash
# start PREFIX: makes a Wine prefix fit for tests and starts its wineserver, detached.
# stop PREFIX: stops that wineserver.
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY

if [ "$action" = stop ]; then
  wineserver -k 2>/dev/null || true
  exit 0
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
# The server and the services that the first program starts stay up for the tests that follow,
# so they must not hold ctest's output open: start them with stdio detached.
setsid wineserver -p </dev/null >/dev/null 2>&1
# An unhandled exception would otherwise open a crash dialog that waits for ever; with no
# window manager, Wine would wait 2 s after each box for one.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
