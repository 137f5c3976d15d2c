#!/usr/bin/env bash
# The rich Markdown view in the real desktop window: the smoke mode opens a
# document with a Latin heading, Chinese and Japanese text and a block image,
# exports it to PDF (twice at once: the second reports the first) and reads
# the PDF's text back with pdftotext, pastes a picture put on the clipboard by
# xclip through the context menu, and cuts the image to the clipboard. The
# screenshot goes to <artifacts dir>/markdown.png.
# usage: markdown_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
source "$(dirname "$0")/window-home.sh"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
workspace=$home/workspace
mkdir -p "$workspace"
printf '# Latin Heading\n\n文字 日本\n\n![seed](seed.png)\n\nThe end.\n' >"$workspace/notes.md"
convert -size 64x48 gradient:red-blue "$workspace/seed.png" || { echo "FAIL convert"; exit 1; }
convert -size 40x30 gradient:green-yellow "$home/paste.png" || { echo "FAIL convert"; exit 1; }
timeout 300 "$smoke" markdown "$workspace" "$artifacts" "$home/paste.png"
