#!/usr/bin/env bash
# The workbench in the real desktop window: it paints, its title bar moves the
# window, its window buttons work, size and position survive a restart, and
# Edit, Paste inserts the clipboard's text.
# usage: shell_webkit.sh <brackwen binary> <artifacts dir> [<smoke binary>]
#   (on a display with a window manager)
set -uo pipefail
app=$1 artifacts=$2 smoke=${3:-}
mkdir -p "$artifacts"
home=$(mktemp -d)
pid=
status=0
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  if [ "$status" != 0 ] && [ -f "$home/app.log" ]; then
    echo "--- program output"
    tail -40 "$home/app.log"
  fi

  rm -rf "$home"
}
trap cleanup EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  status=1
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    echo "     the program is gone, exit status $?"
    pid=
  fi
}

start_app() {
  # The start-up trace names the X window of "main": a search by process
  # could also find the short-lived windows a GTK program maps.
  BRACKWEN_STARTUP_TRACE=1 "$app" >"$home/app.log" 2>&1 &
  pid=$!
  wid=
  for _ in $(seq 1 600); do
    wid=$(sed -n 's/.*window main is X window \(0x[0-9a-f]*\).*/\1/p' "$home/app.log" | head -1)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "no window appeared"; status=1; exit 1; }
  # Mapped, and still there a moment later.
  viewable=0
  for _ in $(seq 1 600); do
    if xwininfo -id "$wid" 2>/dev/null | grep -q "Map State: IsViewable"; then
      viewable=$((viewable + 1))
      [ "$viewable" -ge 5 ] && break
    else
      viewable=0
      kill -0 "$pid" 2>/dev/null || break
    fi
    sleep 0.1
  done
  [ "$viewable" -ge 5 ] || { echo "window $wid did not stay mapped"; status=1; exit 1; }
  # The page paints some time after the window maps (longer in a sanitizer build).
  painted=
  for _ in $(seq 1 60); do
    sleep 1
    d=$(deviation)
    if awk -v d="$d" 'BEGIN {exit !(d > 0.01)}'; then painted=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
  done
  sleep 1
}

shot=$artifacts/shell.png
deviation() {  # grey-level spread of the window's pixels on screen: 0 for a flat surface
  read -r gx gy gw gh <<<"$(geometry)"
  [ -n "${gw:-}" ] || { echo 0; return; }
  # The web view draws through its own surface: capture the screen, cut out the window.
  import -window root -crop "${gw}x${gh}+${gx}+${gy}" +repage "$shot" 2>/dev/null || { echo 0; return; }
  convert "$shot" -colorspace Gray -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0
}

geometry() {  # x y width height of the window, desktop coordinates
  xwininfo -id "$wid" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {if (w) print x, y, w, h}'
}

stored_state() {  # the saved window state, read from the web view's local storage
  python3 - "$XDG_DATA_HOME" <<'PY'
import glob, sqlite3, sys
for path in glob.glob(sys.argv[1] + "/**/*.localstorage", recursive=True):
    try:
        for (value,) in sqlite3.connect(path).execute("select value from ItemTable where key = 'brackwen.windowState'"):
            print(bytes(value).decode("utf-16-le"))
    except sqlite3.Error:
        pass
PY
}

wm_state() { xprop -id "$wid" _NET_WM_STATE 2>/dev/null; }

click_at() {  # click at window-relative x y
  read -r gx gy _ _ <<<"$(geometry)"
  xdotool mousemove $((gx + $1)) $((gy + $2)) click 1
  sleep 1
}

start_app
read -r x0 y0 w0 h0 <<<"$(geometry)"
echo "window $wid at $x0,$y0 size ${w0}x$h0"

# Paint: a screenshot of the window that is not one flat colour.
spread=$(deviation)
if [ -n "$painted" ]; then
  ok "the shell painted ($shot, deviation $spread)"
else
  fail "the screenshot is blank (deviation $spread)"
fi

# Dragging the title bar's free space moves the window. The page starts the
# move from its mouse-down handler through the bridge, so on a loaded machine
# the pointer can outrun it: a drag that moved nothing is tried again, with
# more time before the pointer moves (at most three tries).
read -r gx gy w h <<<"$(geometry)"
for pause in 0.3 1 2; do
  read -r sx sy _ _ <<<"$(geometry)"
  dragx=$((sx + w / 2)) dragy=$((sy + 18))
  xdotool mousemove $dragx $dragy mousedown 1
  sleep $pause
  xdotool mousemove $((dragx + 40)) $((dragy + 20))
  sleep 0.2
  xdotool mousemove $((dragx + 120)) $((dragy + 80))
  sleep 0.3
  xdotool mouseup 1
  sleep 1
  read -r x1 y1 _ _ <<<"$(geometry)"
  [ $((x1 - gx)) -ge 60 ] && [ $((y1 - gy)) -ge 40 ] && break
done
if [ $((x1 - gx)) -ge 60 ] && [ $((y1 - gy)) -ge 40 ]; then
  ok "title-bar drag moved the window from $gx,$gy to $x1,$y1"
else
  fail "title-bar drag left the window at $x1,$y1 (was $gx,$gy)"
fi

# Window buttons at the right end of the top bar: minimise, maximise/restore, close (44 px each).
read -r _ _ w _ <<<"$(geometry)"
click_at $((w - 66)) 18
if wm_state | grep -q _NET_WM_STATE_MAXIMIZED; then ok "maximise button maximised"; else fail "maximise button: $(wm_state)"; fi
read -r _ _ w _ <<<"$(geometry)"
click_at $((w - 66)) 18
if ! wm_state | grep -q _NET_WM_STATE_MAXIMIZED; then ok "restore button restored"; else fail "restore button: $(wm_state)"; fi
read -r _ _ w _ <<<"$(geometry)"
click_at $((w - 110)) 18
if wm_state | grep -q _NET_WM_STATE_HIDDEN || xwininfo -id "$wid" | grep -q IsUnMapped; then
  ok "minimise button minimised"
else
  fail "minimise button: $(wm_state)"
fi
xdotool windowmap "$wid" windowactivate "$wid" 2>/dev/null
sleep 1

# Size and position come back after a restart.
xdotool windowmove "$wid" 140 90 windowsize "$wid" 1100 700
sleep 0.5
read -r xs ys ws hs <<<"$(geometry)"
# Wait for the save that follows the last move (250 ms later).
for _ in $(seq 1 50); do
  stored_state | grep -q "\"width\":$ws,\"height\":$hs,\"x\":$xs,\"y\":$ys" && break
  sleep 0.2
done
read -r _ _ w _ <<<"$(geometry)"
click_at $((w - 22)) 18
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "close button left the program running"
else
  wait "$pid" 2>/dev/null
  code=$?
  pid=
  # A sanitizer report at exit also ends the program, with status 1.
  if [ "$code" = 0 ] && ! grep -q "runtime error\|AddressSanitizer" "$home/app.log"; then
    ok "close button closed the window; the program ended cleanly"
  else
    fail "close button: the program ended with status $code"
  fi
fi
pid=
echo "stored: $(stored_state)"
start_app
read -r xr yr wr hr <<<"$(geometry)"
if [ "$wr" = "$ws" ] && [ "$hr" = "$hs" ] && [ $((xr - xs)) -ge -2 ] && [ $((xr - xs)) -le 2 ] && [ $((yr - ys)) -ge -2 ] && [ $((yr - ys)) -le 2 ]; then
  ok "size and position restored: ${wr}x$hr at $xr,$yr"
else
  fail "after restart ${wr}x$hr at $xr,$yr, before ${ws}x$hs at $xs,$ys"
fi
# Edit, Paste: the text xclip holds on the clipboard arrives in a focused
# input of the workbench (the smoke binary adds the input to the agent pane:
# the shell has none of its own yet, and hosts the same page).
if [ -n "$smoke" ]; then
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
  text="pasted from xclip $$ 粘贴"
  printf %s "$text" | xclip -selection clipboard -quiet &
  holder=$!
  if timeout 300 "$smoke" paste "$text"; then ok "Edit, Paste (see above)"; else fail "Edit, Paste"; fi
  kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
fi
exit $status
