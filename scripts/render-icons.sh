#!/usr/bin/env bash
# Renders data/icons/mivalto.svg to the PNG sizes the program and the desktop use
# (data/icons/mivalto-<size>.png). Run after changing the SVG; needs rsvg-convert
# (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" mivalto.svg -o "mivalto-$size.png"
done
