#!/usr/bin/env bash
# The explorer in the real desktop window: the host starts on a temporary
# workspace, lists it, creates a file typed through the keyboard, asks before
# reloading a file changed by `printf >>` and restores the tabs on a second
# start. The screenshot goes to <artifacts dir>/explorer.png.
# usage: explorer_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
source "$(dirname "$0")/window-home.sh"
workspace=$home/workspace
mkdir -p "$workspace"
printf 'seed\n' >"$workspace/seed.txt"
status=0
timeout 300 "$smoke" explorer "$workspace" "$artifacts" first || status=1
[ -f "$workspace/typed-in-smoke.txt" ] || { echo "FAIL the typed file is not on disk"; status=1; }
grep -q '^appended from outside$' "$workspace/seed.txt" || { echo "FAIL the outside append is missing"; status=1; }
timeout 300 "$smoke" explorer "$workspace" "$artifacts" second || status=1
exit $status
