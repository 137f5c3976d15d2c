#!/usr/bin/env bash
# The remote-agent client in the real desktop window against the scripted
# service on 127.0.0.1, on a user directory and web storage of its own; once
# the program has ended, the password typed into the account form must be
# nowhere under the user directory nor WebKit's data and cache folders.
# usage: remote_window.sh <smoke binary> <scripted-http-server> <service script>
#        (on a display with a window manager)
set -uo pipefail
smoke=$1 server=$2 script=$3
password=smoke-Remote-Pa55
home=$(mktemp -d)
service=
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; fi
  # WebKit's helper processes may still write their caches for a moment after the program ends.
  rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }
}
trap cleanup EXIT
export HOME=$home ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
export BRACKWEN_HOME=$home/bw XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$BRACKWEN_HOME"

coproc SERVICE { exec "$server" --script "$script"; }
service=$SERVICE_PID
read -r -t 20 port <&"${SERVICE[0]}" || { echo "FAIL: the scripted service did not start"; exit 1; }

timeout 300 "$smoke" remote "$home/workspace" "$port"
rc=$?

# Let WebKit's helper processes finish writing before the search.
sleep 1
# Both as UTF-8 and as UTF-16LE, the form in which WebKit's storage databases keep texts.
found=$(python3 - "$password" "$BRACKWEN_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" <<'PY'
import os, sys
needles = [sys.argv[1].encode("utf-8"), sys.argv[1].encode("utf-16-le")]
for root in sys.argv[2:]:
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(needle in data for needle in needles):
                print(path)
PY
)
if [ -n "$found" ]; then
  echo "FAIL: the password is on disk in:"
  echo "$found"
  rc=1
else
  echo "ok: the password is nowhere under the user directory or WebKit's folders"
fi
# The search above looked where the web view really keeps its storage.
webview=$BRACKWEN_HOME/webview/data
[ -d "$webview" ] || { echo "FAIL: no web view data folder at $webview"; rc=1; }
exit $rc
