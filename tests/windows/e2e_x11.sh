#!/usr/bin/env bash
# usage: e2e_x11.sh PREFIX SHOTS-DIR PROGRAM.exe
# The Windows program under Wine on a bare Xvfb: each box appears alone and is dismissed by
# Return once focused, as a person would; the program exits 0.
set -u
prefix=$1
shots=$2
program=$3
here=$(dirname "$0")
"$here/wine_prefix.sh" make "$prefix" || exit 1
trap '"$here/wine_prefix.sh" stop "$prefix"' EXIT
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= BOX_FOCUS=give BOX_DISMISSALS=Return/Return \
  "$here/../e2e/x11.sh" "$shots" wine "$program"
