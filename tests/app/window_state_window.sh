#!/usr/bin/env bash
# The saved window state in the real window, across screens and scales: each
# run gets its own virtual screen (through run-gui.sh) and shares one user
# folder with the runs before it.
# - Saved at scale 1 as 1600x900 on a 3840x2160 screen, the window reopens
#   under GDK_SCALE=2 as 3200x1800 physical pixels.
# - Saved at a place that only a 3840x2160 screen has, the window reopens on
#   a 1600x1000 screen with its size but not at that place.
# usage: window_state_window.sh <brackwen-shell-smoke>
set -uo pipefail
smoke=${1:?usage}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# run_phase HOME-NAME SCREEN SCALE REPORT ARGS...: one run of the smoke program
# on a fresh virtual screen.
run_phase() {
  local home=$work/$1 screen=$2 scale=$3 report=$4
  shift 4
  mkdir -p "$home"
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS BRACKWEN_XVFB_SCREEN="$screen" GDK_SCALE="$scale" \
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    BRACKWEN_HOME="$home/bw" ASAN_OPTIONS=detect_leaks=0 \
    timeout 120 "$here/run-gui.sh" "$smoke" window-state "$report" "$@" || fail "the run ($*) failed"
  [ -f "$report" ] || fail "no report from the run ($*)"
}

check() {  # check REPORT PYTHON-CONDITION DESCRIPTION
  python3 - "$1" "$2" "$3" <<'PY' || exit 1
import json, sys
r = json.load(open(sys.argv[1]))
ok = eval(sys.argv[2], {}, dict(r))
print(("ok" if ok else "FAIL") + f": {sys.argv[3]} (window {r['width']}x{r['height']}+{r['x']}+{r['y']}, scale {r['scale']}, saved {r['saved']})")
sys.exit(0 if ok else 1)
PY
}

run_phase scale 3840x2160x24 1 "$work/scale-save.json" save 1600 900 200 150
check "$work/scale-save.json" "width == 1600 and height == 900" "saved at scale 1"
run_phase scale 3840x2160x24 2 "$work/scale-restore.json" restore
check "$work/scale-restore.json" "scale == 2 and width == 3200 and height == 1800" "reopened under GDK_SCALE=2 at twice the size"

run_phase monitor 3840x2160x24 1 "$work/monitor-save.json" save 1200 700 2600 1300
check "$work/monitor-save.json" "width == 1200 and height == 700 and x >= 2000" "saved on the far side of a large screen"
run_phase monitor 1600x1000x24 1 "$work/monitor-restore.json" restore
check "$work/monitor-restore.json" "width == 1200 and height == 700 and x + width <= 1600 and y + height <= 1000" \
  "reopened on a small screen with its size, inside the screen"
echo "4 passed, 0 failed"
