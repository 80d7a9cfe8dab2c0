#!/usr/bin/env bash
# Draws the bundle icons into icons/: a rounded tile with three stacked bars, the notes of a
# chord. Needs ImageMagick and python3. Run by hand when the mark changes; the files are kept.
set -euo pipefail
out=${1:-"$(dirname "$0")/../../icons"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 xc:none \
  \( -size 1024x1024 -define gradient:direction=SouthEast gradient:'#2ecc71-#4d8cff' \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 200,200' \) \
  -compose over -delete 0 -compose DstIn -composite \
  -fill '#0b0d12' -draw 'roundrectangle 96,96 928,928 160,160' \
  -fill '#2ecc71' -draw 'roundrectangle 232,640 632,740 50,50' \
  -fill '#36b9a0' -draw 'roundrectangle 332,462 732,562 50,50' \
  -fill '#4d8cff' -draw 'roundrectangle 432,284 832,384 50,50' \
  "$tmp/master.png"

convert "$tmp/master.png" -resize 512x512 -depth 8 -strip "$out/icon.png"
convert "$tmp/master.png" -resize 32x32 -depth 8 -strip "$out/32x32.png"
convert "$tmp/master.png" -resize 128x128 -depth 8 -strip "$out/128x128.png"
convert "$tmp/master.png" -resize 256x256 -depth 8 -strip "$out/128x128@2x.png"
for s in 16 24 32 48 64 256; do convert "$tmp/master.png" -resize ${s}x${s} -depth 8 -strip "$tmp/ico-$s.png"; done
convert "$tmp"/ico-{16,24,32,48,64,256}.png "$out/icon.ico"
for s in 128 256 512; do convert "$tmp/master.png" -resize ${s}x${s} -depth 8 -strip "$tmp/icns-$s.png"; done

# An .icns file is a header ("icns" + total length) followed by typed PNG chunks.
python3 - "$tmp" "$out/icon.icns" <<'PY'
import struct, sys
tmp, dest = sys.argv[1], sys.argv[2]
chunks = b''
for kind, size in ((b'ic07', 128), (b'ic08', 256), (b'ic09', 512)):
    data = open(f'{tmp}/icns-{size}.png', 'rb').read()
    chunks += kind + struct.pack('>I', 8 + len(data)) + data
open(dest, 'wb').write(b'icns' + struct.pack('>I', 8 + len(chunks)) + chunks)
PY
