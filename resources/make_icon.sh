#!/bin/sh
# Regenerates the application icon (needs ImageMagick): three topic bars on a rounded square.
set -e
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#1f4e79' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#f2a541' -draw 'roundrectangle 44,128 88,212 8,8' \
  -fill '#f26c4f' -draw 'roundrectangle 106,64 150,212 8,8' \
  -fill '#7fc8a9' -draw 'roundrectangle 168,100 212,212 8,8' \
  -fill '#ffffff' -draw 'rectangle 36,216 220,224' \
  -depth 8 -strip -define png:exclude-chunks=date,time torvane.png
