#!/usr/bin/env bash
# usage: wine_null.sh run PREFIX PROGRAM.exe [ARGUMENT...]
# Runs a Windows program with no display in the reader tests' Wine prefix, the one with the null
# graphics driver (real boxes, no X server), and exits with its status. tests/windows/wine_prefix.sh
# makes that prefix and starts its wineserver.
set -u
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
shift 2
unset DISPLAY WAYLAND_DISPLAY

case $action in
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
