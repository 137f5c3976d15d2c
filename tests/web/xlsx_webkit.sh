#!/usr/bin/env bash
# The spreadsheet engine in the real desktop window: the smoke mode opens a
# workbook saved by LibreOffice in the XLSX preview and compares every text
# the grid shows (and every text the engine reads from the same bytes) with
# LibreOffice's CSV export; no request leaves the app's origin. The report
# goes to <artifacts dir>/xlsx-window.json.
# usage: xlsx_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/window-home.sh"
workspace=$home/workspace
"$here/xlsx_fixtures.sh" "$workspace" || { echo "FAIL the fixtures were not made"; exit 1; }
timeout 300 "$smoke" xlsx-window "$workspace" "$artifacts/xlsx-window.json" texts
