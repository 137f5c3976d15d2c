#!/usr/bin/env bash
# The plugin manager in the real desktop window: a demo.tools package and its
# icon made here, a catalogue naming them with the package's digest, served
# by the scripted HTTP server on 127.0.0.1; the smoke mode opens the
# marketplace, checks the icon under the page policy, installs the plugin
# and uninstalls it through the confirmation. The screenshot goes to
# <artifacts dir>/plugins.png.
# usage: extensions_webkit.sh <smoke binary> <scripted server> <artifacts dir>  (on a display with a window manager)
set -uo pipefail
smoke=$1 server=$2 artifacts=$3
mkdir -p "$artifacts"
home=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

plugin=$home/demo.tools
mkdir -p "$plugin/icons" "$home/served"
cat > "$plugin/extension.json" <<'JSON'
{"id": "demo.tools", "name": "Demo Tools", "version": "1.0.0", "publisher": "tests",
 "description": "Tools of the window test",
 "contributes": {"activityBar": [{"id": "demo-tools", "title": "Demo Tools", "icon": "icons/tools.svg"}]}}
JSON
printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#2a7"/></svg>' > "$plugin/icons/tools.svg"
(cd "$plugin" && zip -q -r "$home/served/demo.tools.bwex" .) || { echo "FAIL zip"; exit 1; }
digest=$(sha256sum "$home/served/demo.tools.bwex" | cut -d' ' -f1)
convert -size 32x32 gradient:green-blue "PNG24:$home/served/demo.png" || { echo "FAIL convert"; exit 1; }
cat > "$home/routes.json" <<JSON
{"routes": [
 {"method": "GET", "path": "/plugins/catalog\\\\.json", "json": {"schemaVersion": 1, "generatedAt": "2026-01-01T00:00:00Z",
  "plugins": [{"id": "demo.tools", "name": "Demo Tools", "version": "1.0.0", "publisher": "tests",
   "description": "Tools of the window test", "downloadUrl": "packages/demo.tools.bwex", "sha256": "$digest",
   "enginesBrackwen": ">=0.1.0", "iconUrl": "icons/demo.png"}]}},
 {"method": "GET", "path": "/plugins/packages/demo\\\\.tools\\\\.bwex", "bodyFile": "$home/served/demo.tools.bwex"},
 {"method": "GET", "path": "/plugins/icons/demo\\\\.png", "bodyFile": "$home/served/demo.png", "contentType": "image/png"}
]}
JSON
exec {port_fd}< <(exec "$server" --script "$home/routes.json")
server_pid=$!
read -r -t 20 port <&"$port_fd" || { echo "FAIL the scripted server did not start"; exit 1; }
export BRACKWEN_PLUGIN_CATALOG_URL="http://127.0.0.1:$port/plugins/catalog.json"
timeout 300 "$smoke" plugins "$artifacts"
