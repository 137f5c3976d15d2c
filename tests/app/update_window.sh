#!/usr/bin/env bash
# The self-update in the real window: an installed 0.6.2 (made by
# install-user.sh from a package of the smoke program) finds 0.6.3 on the
# scripted server, downloads and installs it and restarts into it; the new
# process runs from versions/0.6.3 and its window comes back at the size and
# place the first one had.
# usage: update_window.sh <brackwen-shell-smoke> <scripted-http-server> <repo>
set -uo pipefail
smoke=${1:?usage} server_program=${2:?usage} repo=${3:?usage}
work=$(mktemp -d)
server=
cleanup() {
  # Ends the feed and any smoke process still running from the reports.
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  for report in "$work"/before.json "$work"/after.json; do
    [ -f "$report" ] || continue
    pid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$report" 2>/dev/null)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Both versions hold the same program; only the version names differ.
mkdir -p "$work/tree/bin"
cp "$smoke" "$work/tree/bin/brackwen"
minisign -G -W -p "$work/test.pub" -s "$work/test.key" > /dev/null
for v in 0.6.2 0.6.3; do
  SOURCE_DATE_EPOCH=1700000000 "$repo/scripts/package-update.sh" "$v" "$work/test.key" "$work/tree" \
    "$work/pkg-$v" "http://127.0.0.1:1/pkg" > /dev/null || fail "package $v"
done
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$repo/scripts/install-user.sh" "$work/pkg-0.6.2/brackwen-0.6.2-linux-x86_64.tar.gz" > /dev/null || fail "install 0.6.2"
root="$XDG_DATA_HOME/brackwen"

# The feed: the manifest is written once the port is known.
cat > "$work/feed.json" <<JSON
{"routes": [
  {"method": "GET", "path": "/updates/linux-x86_64/latest\\\\.json", "bodyFile": "$work/latest.json", "contentType": "application/json"},
  {"method": "GET", "path": "/pkg/.*", "bodyFile": "$work/pkg-0.6.3/brackwen-0.6.3-linux-x86_64.tar.gz"}
]}
JSON
coproc feed { exec "$server_program" --script "$work/feed.json"; }
server=$feed_PID
read -r port <&"${feed[0]}" || fail "the scripted server did not start"
python3 - "$work/pkg-0.6.3/latest.json" "$work/latest.json" "http://127.0.0.1:$port" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["notes"] = "Faster search"
entry = manifest["platforms"]["linux-x86_64"]
entry["url"] = sys.argv[3] + "/pkg/" + entry["url"].rsplit("/", 1)[1]
json.dump(manifest, open(sys.argv[2], "w"))
PY

export BRACKWEN_UPDATE_ENDPOINT="http://127.0.0.1:$port"
BRACKWEN_UPDATE_PUBKEY=$(base64 -w0 < "$work/test.pub")
export BRACKWEN_UPDATE_PUBKEY BRACKWEN_HOME="$work/bw"
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 ASAN_OPTIONS=detect_leaks=0
"$root/current/bin/brackwen" update "$work" || fail "the first program failed"

# The restarted program writes after.json and closes; wait for it to end.
for _ in $(seq 1 600); do
  [ -f "$work/after.json" ] && break
  sleep 0.1
done
[ -f "$work/after.json" ] || fail "the restarted program did not report"
pid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$work/after.json")
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

[ "$(readlink "$root/current")" = versions/0.6.3 ] || fail "current is $(readlink "$root/current")"
[ "$(readlink "$root/previous")" = versions/0.6.2 ] || fail "previous is $(readlink "$root/previous")"
python3 - "$work/before.json" "$work/after.json" "$root" <<'PY' || exit 1
import json, os, sys
before, after = (json.load(open(p)) for p in sys.argv[1:3])
root = os.path.realpath(sys.argv[3])
failures = []
if not after["exe"].startswith(os.path.join(root, "versions", "0.6.3") + "/"):
    failures.append(f"the restarted program runs {after['exe']}")
if before["exe"].startswith(os.path.join(root, "versions", "0.6.3") + "/"):
    failures.append(f"the first program already ran {before['exe']}")
if after["pid"] == before["pid"]:
    failures.append("no new process")
for key in ("width", "height", "x", "y"):
    if before[key] != after[key]:
        failures.append(f"{key}: {before[key]} before the update, {after[key]} after")
for f in failures:
    print("FAIL:", f)
print(f"window before {before['width']}x{before['height']}+{before['x']}+{before['y']}, "
      f"after {after['width']}x{after['height']}+{after['x']}+{after['y']}")
sys.exit(1 if failures else 0)
PY
echo "1 passed, 0 failed"
