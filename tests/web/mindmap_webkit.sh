#!/usr/bin/env bash
# A mind map in the real desktop window: the smoke mode opens a map and
# exports it as PNG through WebKit's canvas; here the exported image must not
# be one flat colour (a tainted canvas reads back blank). The screenshot goes
# to <artifacts dir>/mindmap.png.
# usage: mindmap_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
source "$(dirname "$0")/window-home.sh"
workspace=$home/workspace
timeout 300 "$smoke" mindmap "$workspace" "$artifacts" || exit 1
image=$workspace/plan-export.png
deviation=$(identify -format '%[fx:standard_deviation]' "$image") || { echo "FAIL identify cannot read $image"; exit 1; }
echo "exported image: $(identify -format '%wx%h' "$image"), standard deviation $deviation"
if awk -v d="$deviation" 'BEGIN { exit !(d > 0) }'; then
  echo "ok the exported image is not one flat colour"
else
  echo "FAIL the exported image is one flat colour"
  exit 1
fi
