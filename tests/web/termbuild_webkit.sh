#!/usr/bin/env bash
# The bottom panel's terminal in the real desktop window: the smoke mode opens
# the panel on a workspace, types `echo 文字` into the shell through xdotool and
# finds the text in the emulator's rows. The shell is bash. The screenshot
# goes to <artifacts dir>/terminal.png.
# usage: termbuild_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
source "$(dirname "$0")/window-home.sh"
export SHELL=/bin/bash LANG=C.UTF-8 LC_ALL=C.UTF-8
timeout 300 "$smoke" terminal "$home/workspace" "$artifacts"
