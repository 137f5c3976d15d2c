#!/usr/bin/env bash
# Editor engines in the real desktop window: the smoke mode opens a C++ file
# and finds grammar marks under the page policy, then types into a GBK file
# through xdotool and saves it with Ctrl+S; then opens a file too large to
# load and checks the large-file viewer's scroll range, its end and a find
# jump to a line near the end. The screenshots go to <artifacts dir>/editor.png
# and <artifacts dir>/large-file.png.
# usage: engines_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
source "$(dirname "$0")/window-home.sh"
timeout 300 "$smoke" engines "$home/workspace" "$artifacts"
