#!/usr/bin/env bash
# Renders the program's icon, data/hopvane.svg, into the PNG sizes that the
# window and the task switcher use (data/icons/). Qt reads PNG without any
# plug-in, so the program needs no SVG support to show its icon. Run after
# changing the SVG; needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" data/hopvane.svg -o "data/icons/hopvane-$size.png"
done
