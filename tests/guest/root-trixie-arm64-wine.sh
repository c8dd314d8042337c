#!/usr/bin/env bash
# usage: root-trixie-arm64-wine.sh ROOT-DIR
# Finishes the Wine userland that root.sh unpacked, as Wine's maintainer scripts would have: they
# name wine, wineboot, wineserver and the rest in /usr/bin as alternatives of their -stable
# programs, and root.sh runs no maintainer script.
set -eu
root=$1
for stable in "$root"/usr/bin/*-stable; do
  ln -sfn "$(basename "$stable")" "${stable%-stable}"
done
