#!/usr/bin/env bash
# usage: wine_null.sh start|stop PREFIX
#        wine_null.sh run PREFIX PROGRAM.exe [ARGUMENT...]
# The reader tests' own Wine prefix, with the null graphics driver: real boxes, no X server.
#   start  makes it, once, and starts its wineserver for the tests that follow
#   stop   stops that wineserver
#   run    runs a Windows program in it with no display, and exits with its status
set -u
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
shift 2
unset DISPLAY WAYLAND_DISPLAY

case $action in
  stop)
    wineserver -k 2>/dev/null
    exit 0
    ;;
  run)
    # Wine reports an exception that nothing handled on the Unix stderr that the crashing process
    # inherited, whatever its own standard handles are, and Wine 10's dbghelp adds its fixme lines
    # there even with WINEDEBUG=-all: those lines are Wine's, not the reader's.
    err=$(mktemp)
    wine "$@" 2>"$err"
    status=$?
    grep -v -E -e '^wine: Unhandled ' -e '^[0-9a-f]{4}(:[0-9a-f]{4})?:(fixme|err):' "$err" >&2
    rm -f "$err"
    exit "$status"
    ;;
esac

if [ ! -f "$WINEPREFIX/.configured" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # No crash dialog, which would wait for ever.
  for setting in 'HKCU\Software\Wine\Drivers /v Graphics /t REG_SZ /d null' \
    'HKCU\Software\Wine\WineDbg /v ShowCrashDialog /t REG_DWORD /d 0'; do
    # shellcheck disable=SC2086  # the words of each setting are separate arguments
    wine reg add $setting /f </dev/null >/dev/null 2>&1 || exit 1
  done
  wineserver -w
  touch "$WINEPREFIX/.configured"
fi
# The server and the services stay up for the tests that follow; with stdio detached, they do not
# hold ctest's output open.
setsid wineserver -p </dev/null >/dev/null 2>&1
wine reg query 'HKCU\Software\Wine\Drivers' </dev/null >/dev/null 2>&1
