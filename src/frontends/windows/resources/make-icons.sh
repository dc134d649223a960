#!/usr/bin/env bash
# Remakes the two icons of tarvik.exe from their XPM sources, in 16 colours
# (4 bits a pixel). Run by hand after changing a source; the .ico files are
# committed, so a build needs no ImageMagick.
#   tarvik.ico: 32x32 and 16x16 (icon 107)    small.ico: 16x16 (icon 108)
set -euo pipefail
cd "$(dirname "$0")"
convert tarvik32.xpm tarvik16.xpm -alpha off -type Palette tarvik.ico
convert tarvik16.xpm -alpha off -type Palette small.ico
