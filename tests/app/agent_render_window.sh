#!/usr/bin/env bash
# The agent pane of the real desktop window drawing an answer streamed from
# the loopback mock provider, on a user directory and web storage of its own.
# The agent pane's completion window runs the same way (mode "panel"). Mode
# "agent-render-deep" runs twice on the same user directory: the second run
# reads the hostile answers back from the session file the first one wrote.
# usage: agent_render_window.sh <smoke binary> [mode]   (on a display with a window manager)
set -uo pipefail
smoke=$1
mode=${2:-agent-render}
home=$(mktemp -d)
# WebKit's helper processes may still write their caches for a moment after the program ends.
trap 'rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }' EXIT
export HOME=$home BRACKWEN_HOME=$home/bw XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
# The provider requests go to the loopback mock inside the smoke program.
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$BRACKWEN_HOME"
if [ "$mode" = agent-render-deep ]; then
  timeout 300 "$smoke" "$mode" "$home/workspace" || exit
  exec timeout 300 "$smoke" "$mode" "$home/workspace" restart
fi
timeout 300 "$smoke" "$mode" "$home/workspace"
