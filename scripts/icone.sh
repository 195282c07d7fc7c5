#!/usr/bin/env bash
# Makes the program's pictures from its drawing, icons/simbolo.svg:
#   ui/icona.png                  the page's and the desktop entry's icon, 128 x 128
#   icons/vassoio-STATO.png       the tray's four icons, 32 x 32, the symbol with a
#                                 status dot (ok green, corso blue, pausa orange,
#                                 errore red: the colours of the page's status dot)
# The pictures are committed; run this only after changing the drawing.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."

simbolo=icons/simbolo.svg
rsvg-convert -w 128 -h 128 "$simbolo" -o ui/icona.png

declare -A colori=([ok]='#2e9e5b' [corso]='#2f7de1' [pausa]='#e89b2a' [errore]='#d64545')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for stato in ok corso pausa errore; do
  # The dot sits in the lower right corner, ringed in the background's blue so
  # that it stands apart from the cloud at 32 pixels.
  sed "s|</svg>|  <circle cx=\"98\" cy=\"98\" r=\"28\" fill=\"${colori[$stato]}\" stroke=\"#1f3a5f\" stroke-width=\"8\"/>\n</svg>|" \
    "$simbolo" >"$tmp/$stato.svg"
  rsvg-convert -w 32 -h 32 "$tmp/$stato.svg" -o "icons/vassoio-$stato.png"
done
