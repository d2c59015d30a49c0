#!/usr/bin/env bash
# Draws the program's images with ImageMagick: the icon in six sizes (window and tray), and the page's
# logo and two wordmarks. The PNGs are committed; run this again only after changing a drawing here.
# The mark: a rounded speech bubble with its tail at the lower right and an upright slot in the middle,
# in the violet of the brand on a transparent ground. The wordmarks put the mark before the name in heavy
# capitals on one line.
set -euo pipefail
cd "$(dirname "$0")/.."

violet='#554a9e'
white='#ffffff'
font=/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf

# mark <size> <colour> <out.png>: drawn at 8 times the size and scaled down, so that small icons keep
# smooth edges. Coordinates are in 128ths of the size.
mark() {
  local s=$1 colour=$2 out=$3
  local big=$((s * 8))
  at() { echo "$(($1 * big / 128)),$(($2 * big / 128))"; }
  convert -size "${big}x${big}" xc:none -fill "$colour" \
    -draw "roundrectangle $(at 6 10) $(at 122 98) $((24 * big / 128)),$((24 * big / 128))" \
    -draw "polygon $(at 76 90) $(at 108 90) $(at 120 124)" \
    \( -size "${big}x${big}" xc:none -fill black \
       -draw "roundrectangle $(at 55 28) $(at 73 80) $((9 * big / 128)),$((9 * big / 128))" \) \
    -compose DstOut -composite \
    -filter Lanczos -resize "${s}x${s}" \
    -depth 8 -define png:color-type=6 "$out"
}

for size in 16 24 32 48 64 256; do mark "$size" "$violet" "resources/icons/${size}x${size}.png"; done
mark 128 "$violet" ui/logo.png

# wordmark <colour> <out.png>: the mark, then the name with its capitals centred on the bubble, on a
# transparent ground, 530 x 270.
wordmark() {
  local colour=$1 out=$2
  local tmp
  tmp=$(mktemp --suffix=.png)
  mark 150 "$colour" "$tmp"
  convert -size 530x270 xc:none \
    "$tmp" -geometry +0+72 -composite \
    \( -background none -font "$font" -pointsize 72 -kerning 1 -fill "$colour" -stroke "$colour" -strokewidth 2 \
       label:TESSARIN -trim +repage \) -gravity west -geometry +164+0 -composite \
    -depth 8 -define png:color-type=6 "$out"
  rm -f "$tmp"
}
wordmark "$violet" ui/wordmark.png
wordmark "$white" ui/wordmark-white.png
