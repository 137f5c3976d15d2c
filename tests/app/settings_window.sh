#!/usr/bin/env bash
# The settings panel, the provider editor, the avatar and Paste in the real
# desktop window, each run on a user directory and web storage of its own.
# usage: settings_window.sh <smoke binary>   (on a display with a window manager)
set -uo pipefail
smoke=$1
home=$(mktemp -d)
holder=
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
# The provider requests go to the loopback mock inside the smoke program.
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
status=0

run() {
  local mode=$1
  shift
  export BRACKWEN_HOME=$home/$mode/bw XDG_DATA_HOME=$home/$mode/data XDG_CACHE_HOME=$home/$mode/cache
  mkdir -p "$BRACKWEN_HOME"
  echo "--- $mode"
  timeout 300 "$smoke" "$mode" "$@" || status=1
}

run settings-provider
run settings-avatar "$home/avatar.png"
text="pasted from xclip $$ 粘贴"
printf %s "$text" | xclip -selection clipboard -quiet &
holder=$!
run settings-paste "$text"
exit $status
