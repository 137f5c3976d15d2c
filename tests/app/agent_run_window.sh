#!/usr/bin/env bash
# An agent run in the real desktop window against the loopback mock provider
# inside the smoke program, on a user directory and web storage of its own.
# usage: agent_run_window.sh <smoke binary>   (on a display with a window manager)
set -uo pipefail
smoke=$1
home=$(mktemp -d)
# WebKit's helper processes may still write their caches for a moment after the program ends.
trap 'rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }' EXIT
export HOME=$home ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
export BRACKWEN_HOME=$home/bw XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$BRACKWEN_HOME"
timeout 300 "$smoke" agent-run
