#!/usr/bin/env bash
# Draws the front end's images into src/assets/ with ImageMagick. Deterministic: the stars come
# from a seeded sequence, so running it again gives the same pictures.
#   scripts/draw-images.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-src/assets}
mkdir -p "$out"
IM=${CONVERT:-convert}
command -v "$IM" >/dev/null || { echo "draw-images: ImageMagick's convert is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Written PNGs carry no time stamps, so the same input gives the same bytes.
png() {
  local args=("$@")
  local file=${args[-1]}
  unset 'args[-1]'
  "$IM" "${args[@]}" -depth 8 -strip -define png:exclude-chunks=date,time "$file"
}

# The monogram: the product's initial as 16 x 16 pixel art. '#' accent, '+' highlight, '-' shade.
MONOGRAM=(
  "................"
  ".....######....."
  "...##++++++##..."
  "..#++######++#.."
  "..#+##....##-#.."
  ".#+##......##-#."
  ".#+#........#-#."
  ".#+#........#-#."
  ".#+#........#-#."
  ".#+#........#-#."
  ".#+##......##-#."
  "..#+##....##-#.."
  "..#-########-#.."
  "...##------##..."
  ".....######....."
  "................"
)

# Pixel grid -> PPM-free draw list: one point per lit pixel, in the given colours.
monogram_png() { # <file> <accent> <highlight> <shade>
  local draw=() y x row c
  for ((y = 0; y < 16; y++)); do
    row=${MONOGRAM[$y]}
    for ((x = 0; x < 16; x++)); do
      c=${row:$x:1}
      case $c in
        '#') draw+=(-fill "$2" -draw "point $x,$y") ;;
        '+') draw+=(-fill "$3" -draw "point $x,$y") ;;
        '-') draw+=(-fill "$4" -draw "point $x,$y") ;;
      esac
    done
  done
  "$IM" -size 16x16 xc:none "${draw[@]}" "$1"
}

# A list of star points for -draw, from a seeded sequence: <count> <width> <height> <max size>.
stars() {
  local n=$1 w=$2 h=$3 s=$4 i x y r a
  RANDOM=$5
  for ((i = 0; i < n; i++)); do
    x=$((RANDOM % w)); y=$((RANDOM % h)); r=$((RANDOM % s)); a=$((30 + RANDOM % 70))
    printf -- "-fill\nrgba(220,214,255,0.%02d)\n-draw\ncircle %d,%d %d,%d\n" "$a" "$x" "$y" "$x" "$((y + r))"
  done
}

# A dark sky with soft coloured glows: <file> <w> <h> <seed> <star count> <glow>...
# where each glow is "x,y,radius,colour" in full-size pixels.
sky() {
  local file=$1 w=$2 h=$3 seed=$4 count=$5
  shift 5
  local small=(-size $((w / 4))x$((h / 4)) xc:'#07060e')
  local g x y r col
  for g in "$@"; do
    IFS=, read -r x y r col <<<"$g"
    small+=(-fill "$col" -draw "circle $((x / 4)),$((y / 4)) $((x / 4)),$(((y + r) / 4))")
  done
  "$IM" "${small[@]}" -blur 0x$((w / 40)) -resize "${w}x${h}!" "$work/sky.png"
  mapfile -t pts < <(stars "$count" "$w" "$h" 2 "$seed")
  png "$work/sky.png" "${pts[@]}" "$file"
}

monogram_png "$work/mono.png" '#7c6af7' '#b3a8ff' '#4b3fb0'

# Logo: the monogram on a dark starry square.
mapfile -t logo_stars < <(stars 90 512 512 2 7)
png -size 512x512 xc:'#0b0a18' "${logo_stars[@]}" \
  \( "$work/mono.png" -filter point -resize 384x384 \) -gravity center -composite \
  "$out/orquel_logo.png"

# Sign-in background: a starfield with faint violet, magenta and blue glows.
sky "$out/login_background.png" 1920 1080 11 420 \
  "420,300,380,rgba(124,106,247,0.22)" "1500,760,420,rgba(200,70,190,0.16)" "1180,180,300,rgba(74,120,221,0.16)"

# Home background: a quieter sky with one violet glow behind the tiles.
sky "$out/home_background.png" 1920 1080 23 160 "960,620,560,rgba(124,106,247,0.12)"

# A larger general background (not referenced by the page).
sky "$out/orquel_background.png" 1400 900 31 260 \
  "350,250,300,rgba(124,106,247,0.2)" "1050,650,320,rgba(74,158,221,0.14)"

# Home tiles: the application's colour over a dark banner, with its sign drawn large.
tile() { # <file> <colour> <seed> <draw...>
  local file=$1 col=$2 seed=$3
  shift 3
  mapfile -t tstars < <(stars 40 400 240 2 "$seed")
  png -size 400x240 gradient:'#141428-#07070e' "${tstars[@]}" \
    \( -size 400x240 xc:none -fill none -stroke "$col" "$@" -blur 0x1 \) -composite \
    \( -size 400x240 xc:none -fill none -stroke "$col" "$@" -blur 0x14 \) -compose screen -composite \
    "$file"
}
tile "$out/tile_tamber.png" '#7c6af7' 41 -strokewidth 6 \
  -draw "polygon 200,50 270,120 200,190 130,120" -draw "polygon 200,88 232,120 200,152 168,120" \
  -strokewidth 2 -draw "line 40,120 130,120" -draw "line 270,120 360,120" \
  -draw "line 60,120 60,70" -draw "line 340,120 340,170"
tile "$out/tile_mirl.png" '#4a9edd' 43 -strokewidth 6 \
  -draw "circle 200,120 200,50" -draw "circle 200,120 200,92" \
  -strokewidth 2 -draw "circle 200,120 200,28" -draw "line 40,200 360,200"

# Application icon, large, with transparency: the monogram on a rounded accent plate.
png -size 1024x1024 xc:none -fill '#141230' -draw "roundrectangle 64,64 960,960 180,180" \
  \( "$work/mono.png" -filter point -resize 704x704 \) -gravity center -composite \
  "$out/orquel_icon_1024.png"

# Companion icons, 256 x 256 with transparency.
png -size 256x256 xc:none -fill none -stroke '#7c6af7' -strokewidth 14 \
  -draw "polygon 128,24 232,128 128,232 24,128" -fill '#7c6af7' -stroke none \
  -draw "polygon 128,84 172,128 128,172 84,128" "$out/tamber_icon.png"
png -size 256x256 xc:none -fill none -stroke '#4a9edd' -strokewidth 14 \
  -draw "circle 128,128 128,26" -fill '#4a9edd' -stroke none -draw "circle 128,128 128,84" \
  "$out/mirl_icon.png"

# icon.ico: one 16 x 16 32-bit image stored as PNG (ImageMagick would store so small an image as
# a bitmap, so the icon file is put together here).
png "$work/mono.png" -background '#0b0a18' -alpha remove -alpha on -define png:color-type=6 "$work/icon16.png"
size=$(stat -c %s "$work/icon16.png")
le32() { printf '%b' "$(printf '\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
{
  printf '\x00\x00\x01\x00\x01\x00'            # reserved, type icon, one image
  printf '\x10\x10\x00\x00\x01\x00\x20\x00'    # 16 x 16, no palette, 1 plane, 32 bits
  le32 "$size"                                 # image size
  le32 22                                      # image offset
  cat "$work/icon16.png"
} >"$out/icon.ico"

echo "draw-images: wrote $(ls "$out" | wc -l) files to $out"
