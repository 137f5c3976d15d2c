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
mkdir -p "$artifacts"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
workspace=$home/workspace
"$here/xlsx_fixtures.sh" "$workspace" || { echo "FAIL the fixtures were not made"; exit 1; }
timeout 300 "$smoke" xlsx-window "$workspace" "$artifacts/xlsx-window.json" texts
