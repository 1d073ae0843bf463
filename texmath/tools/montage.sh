#!/usr/bin/env bash
# Renders a formula TSV with texmath-render and tiles the PNGs into one labelled sheet.
# usage: texmath/tools/montage.sh BUILD_DIR FILE.tsv OUT.png
set -euo pipefail
build=$1 tsv=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$build/bin/texmath-render" "$tsv" "$work/png" >"$work/log"
tail -n 1 "$work/log" >&2
# White background so the transparent renders are readable in any viewer.
mkdir -p "$work/flat"
for f in "$work"/png/*.png; do
  convert "$f" -background white -alpha remove -alpha off "$work/flat/$(basename "$f")"
done
montage -font DejaVu-Sans -background white -fill '#555' -pointsize 11 -label '%t' "$work"/flat/*.png \
  -tile 4x -geometry '+12+10' "$out"
