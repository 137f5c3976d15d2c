#!/usr/bin/env bash
# What a new user meets first, in the real desktop window against the loopback
# mock provider inside the smoke program, on a user directory, web storage
# and workspace of its own. A loopback page server started here serves the
# page that a web tab frames and that asks a question with confirm(). The
# shell of the terminals is bash.
# usage: ui_polish_window.sh <smoke binary> <artifacts dir>   (on a display with a window manager)
set -uo pipefail
. "$(dirname "$0")/../support/page_server.sh"
smoke=$1 artifacts=$2
mkdir -p "$artifacts"
home=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  # WebKit's helper processes may still write their caches for a moment after the program ends.
  rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }
}
trap cleanup EXIT
export HOME=$home ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
export BRACKWEN_HOME=$home/bw XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export SHELL=/bin/bash LANG=C.UTF-8 LC_ALL=C.UTF-8
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$BRACKWEN_HOME" "$home/workspace" "$home/site"
cat >"$home/site/question.html" <<'HTML'
<!doctype html>
<title>question</title>
<p>question</p>
<script>
  const answer = confirm("Question from the framed page");
  parent.postMessage({ brackwenFrameAnswer: answer }, "*");
</script>
HTML
start_page_server "$home/site" "$home/server.log" || exit 1
timeout 500 "$smoke" polish "$home/workspace" "$artifacts" "http://127.0.0.1:$port/question.html"
