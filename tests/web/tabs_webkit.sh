#!/usr/bin/env bash
# Editor groups in the real desktop window: a loopback page server started
# here serves the page a web tab frames; the smoke mode splits the editor with
# Ctrl+\ through xdotool and checks that the framed page cannot reach the
# host's bridge. The screenshot goes to <artifacts dir>/tabs.png.
# usage: tabs_webkit.sh <smoke binary> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
. "$(dirname "$0")/../support/page_server.sh"
smoke=$1 artifacts=$2
mkdir -p "$artifacts"
home=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
site=$home/site
mkdir -p "$site"
cat >"$site/probe.html" <<'HTML'
<!doctype html>
<title>probe</title>
<p>probe</p>
<script>
  const handlers = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brackwen);
  const bridge = typeof window.__BRACKWEN__ !== "undefined";
  parent.postMessage({ brackwenProbe: { handlers, bridge } }, "*");
</script>
HTML
start_page_server "$site" "$home/server.log" || exit 1
timeout 300 "$smoke" tabs "$home/workspace" "$artifacts" "http://127.0.0.1:$port/probe.html"
