#!/usr/bin/env bash
# PDF and image previews in the real desktop window: the smoke mode opens the
# CJK fixture PDF and a small PNG made here, checks the page, its worker and
# the page policy, and copies the page and the picture to the clipboard. The
# screenshot goes to <artifacts dir>/pdf.png.
# usage: pdfimage_webkit.sh <smoke binary> <artifacts dir> <fixture maker>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2 make=$3
source "$(dirname "$0")/window-home.sh"
fixtures=$home/fixtures workspace=$home/workspace
mkdir -p "$workspace"
"$make" "$fixtures" >/dev/null || { echo "FAIL the fixtures were not made"; exit 1; }
cp "$fixtures/cjk.pdf" "$workspace/"
convert -size 64x48 gradient:red-blue "$workspace/small.png" || { echo "FAIL convert"; exit 1; }
timeout 300 "$smoke" pdf "$workspace" "$artifacts"
