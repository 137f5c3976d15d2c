#!/usr/bin/env bash
# The clipboard rows against real X clipboard owners (run through
# run-gui.sh): xclip for text and pictures, a GTK owner for both at once,
# an empty clipboard, and an owner stopped with SIGSTOP, whose read fails
# by the guard while another command is answered meanwhile.
# usage: clipboard_check.sh <brackwen-clipboard-probe>
set -u
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
owner=""
stop_owner() {
  if [ -n "$owner" ]; then
    kill -CONT "$owner" 2>/dev/null
    kill "$owner" 2>/dev/null
    wait "$owner" 2>/dev/null
    owner=""
  fi
}
trap 'stop_owner; rm -rf "$tmp"' EXIT
passed=0
failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else echo "FAIL $1: want [$3], got [$2]"; failed=$((failed + 1)); fi
}
# The reply of one command from the probe's output.
reply() { printf '%s\n' "$2" | awk -F'\t' -v c="$1" '$1 == c { print $2; exit }'; }
# Waits (bounded) until xclip reports the clipboard's targets include $1.
await_target() {
  for _ in $(seq 200); do
    xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.05
  done
  echo "FAIL the clipboard never offered $1"
}
# Starts an owner in the foreground of a background job.
own() {
  "$@" >/dev/null 2>&1 &
  owner=$!
}

# Pixels (255,0,0,255) and (0,0,255,128), and a 2x1 JPEG, made by GdkPixbuf.
/usr/bin/python3 - "$tmp" <<'EOF'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
tmp = sys.argv[1]
data = GLib.Bytes.new(bytes([255, 0, 0, 255, 0, 0, 255, 128]))
png = GdkPixbuf.Pixbuf.new_from_bytes(data, GdkPixbuf.Colorspace.RGB, True, 8, 2, 1, 8)
png.savev(tmp + "/two.png", "png", [], [])
jpeg = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 2, 1)
jpeg.fill(0x00FF00FF)
jpeg.savev(tmp + "/two.jpg", "jpeg", ["quality"], ["100"])
EOF
image='{"width":2,"height":1,"name":"clipboard-image-1.png","mimeType":"image/png","rgbaBase64":"/wAA/wAA/4A="}'

# An empty clipboard.
out=$("$probe" clipboard_read_text clipboard_read_text_and_images)
check "empty text" "$(reply clipboard_read_text "$out")" '""'
check "empty content" "$(reply clipboard_read_text_and_images "$out")" '{"text":"","images":[]}'

# Text from xclip.
printf 'copied text' > "$tmp/text"
own xclip -quiet -selection clipboard -i "$tmp/text"
await_target UTF8_STRING
out=$("$probe" clipboard_read_text clipboard_read_text_and_images)
check "text" "$(reply clipboard_read_text "$out")" '"copied text"'
check "text only" "$(reply clipboard_read_text_and_images "$out")" '{"text":"copied text","images":[]}'
stop_owner

# A 2x1 PNG from xclip.
own xclip -quiet -selection clipboard -t image/png -i "$tmp/two.png"
await_target image/png
out=$("$probe" clipboard_read_text clipboard_read_text_and_images)
check "no text beside a picture" "$(reply clipboard_read_text "$out")" '""'
check "the picture's pixels" "$(reply clipboard_read_text_and_images "$out")" "{\"text\":\"\",\"images\":[$image]}"
stop_owner

# A JPEG gets alpha 255.
own xclip -quiet -selection clipboard -t image/jpeg -i "$tmp/two.jpg"
await_target image/jpeg
out=$("$probe" clipboard_read_text_and_images)
rgba=$(reply clipboard_read_text_and_images "$out" | sed 's/.*"rgbaBase64":"\([^"]*\)".*/\1/' | base64 -d | od -An -tu1 | tr -s ' ')
check "JPEG alpha" "$(echo "$rgba" | awk '{ print $4, $8 }')" "255 255"
stop_owner

# Text and a picture at once from a GTK owner.
own /usr/bin/python3 "$here/clipboard_owner.py" "both kinds" "$tmp/two.png"
await_target image/png
out=$("$probe" clipboard_read_text_and_images)
check "text and picture" "$(reply clipboard_read_text_and_images "$out")" "{\"text\":\"both kinds\",\"images\":[$image]}"
stop_owner

# An owner that never answers: the guard fails the read, and a command
# dispatched after it is answered first.
own xclip -quiet -selection clipboard -i "$tmp/text"
await_target UTF8_STRING
kill -STOP "$owner"
out=$("$probe" clipboard_read_text startup_workspace_path)
check "answered meanwhile" "$(printf '%s\n' "$out" | head -1)" "$(printf 'startup_workspace_path\tnull')"
check "the guard's text" "$(reply clipboard_read_text "$out")" "Unable to read clipboard: timed out waiting for the clipboard owner"
stop_owner

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
