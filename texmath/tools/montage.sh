#!/usr/bin/env bash
# Renders a formula TSV with texmath-render and tiles the PNGs into one labelled sheet.
# usage: texmath/tools/montage.sh BUILD_DIR FILE.tsv OUT.png
set -euo pipefail
build=$1 tsv=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$build/bin/texmath-render" "$tsv" "$work/png" >"$work/log"
tail -n 1 "$work/log" >&2
# White background so the transparent renders read in any viewer; each tile carries its row number.
mkdir -p "$work/flat"
for f in "$work"/png/*.png; do
  name=$(basename "$f" .png)
  convert "$f" -background white -alpha remove -alpha off -gravity south -splice 0x18 \
    -font DejaVu-Sans -pointsize 12 -fill '#777777' -annotate +0+2 "$name" "$work/flat/$name.png"
done
montage -background white "$work"/flat/*.png -tile 4x -geometry '+14+8' "$out"
