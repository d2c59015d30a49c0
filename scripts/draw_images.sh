#!/usr/bin/env bash
# Draws the program's images with ImageMagick: the icon in six sizes (window and tray), and the page's
# logo and two wordmarks. The PNGs are committed; run this again only after changing a drawing here.
# The mark: two nested squares joined at their corners (a tesseract seen face on), in the accent colour
# on the dark paper of the window.
set -euo pipefail
cd "$(dirname "$0")/.."

paper='#141413'
accent='#D97757'
light='#FAF9F5'

# mark <size> <out.png> [background]: the mark on a rounded square of the paper colour.
mark() {
  local s=$1 out=$2
  local r=$((s * 22 / 100)) o1=$((s * 20 / 100)) o2=$((s * 80 / 100)) i1=$((s * 38 / 100)) i2=$((s * 62 / 100))
  local w=$(( s / 16 > 1 ? s / 16 : 1 ))
  convert -size "${s}x${s}" xc:none \
    -fill "$paper" -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $r,$r" \
    -fill none -stroke "$accent" -strokewidth "$w" \
    -draw "rectangle $o1,$o1 $o2,$o2" -draw "rectangle $i1,$i1 $i2,$i2" \
    -draw "line $o1,$o1 $i1,$i1" -draw "line $o2,$o1 $i2,$i1" \
    -draw "line $o1,$o2 $i1,$i2" -draw "line $o2,$o2 $i2,$i2" \
    -depth 8 -define png:color-type=6 "$out"
}

for size in 16 24 32 48 64 256; do mark "$size" "resources/icons/${size}x${size}.png"; done
mark 128 ui/logo.png

# wordmark <text colour> <out.png>: the mark above the name, on a transparent ground, 530 x 270.
wordmark() {
  local colour=$1 out=$2
  mark 120 /tmp/tessarin-mark.png
  convert -size 530x270 xc:none \
    /tmp/tessarin-mark.png -geometry +205+10 -composite \
    -font DejaVu-Sans-Bold -pointsize 84 -fill "$colour" -gravity south -annotate +0+18 'Tessarin' \
    -depth 8 -define png:color-type=6 "$out"
  rm -f /tmp/tessarin-mark.png
}
wordmark "$paper" ui/wordmark.png
wordmark "$light" ui/wordmark-white.png
