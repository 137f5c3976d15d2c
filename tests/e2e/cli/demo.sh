#!/usr/bin/env bash
# A first run of brackwen-agent-cli against the standalone mock provider:
# a temporary home and workspace, the create-file script, and the program's
# own lines on standard output. It leaves nothing behind.
# Usage: tests/e2e/cli/demo.sh [build-dir] [provider type]
#   build-dir      holds bin/brackwen-agent-cli (default build/release); the
#                  mock-provider program is taken from there or from build/test
#   provider type  openai-chat (default), openai-responses or anthropic
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
type=${2:-openai-chat}
cli=$build/bin/brackwen-agent-cli
mock=""
for candidate in "$build/bin/tests/mock-provider" "$build/bin/mock-provider" "$root/build/test/bin/tests/mock-provider"; do
  if [ -x "$candidate" ]; then mock=$candidate; break; fi
done
[ -x "$cli" ] || { echo "demo: $cli not found (make build-release)" >&2; exit 2; }
[ -n "$mock" ] || { echo "demo: mock-provider not found (build the mock-provider target)" >&2; exit 2; }

tmp=$(mktemp -d)
mock_pid=""
cleanup() {
  if [ -n "$mock_pid" ]; then kill "$mock_pid" 2>/dev/null || true; wait "$mock_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$mock" --port 0 --script "$root/tests/e2e/cli/scripts/create-file.json" >"$tmp/mock.out" &
mock_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/mock.out" ] && break
  sleep 0.05
done
port=$(head -n1 "$tmp/mock.out")
[ -n "$port" ] || { echo "demo: the mock provider did not start" >&2; exit 1; }

mkdir -p "$tmp/home/config" "$tmp/workspace"
cat >"$tmp/home/config/providers.json" <<JSON
{
  "mode": "user_key",
  "baseUrl": "http://127.0.0.1:$port/v1",
  "apiKey": "sk-demo-NOT-A-REAL-KEY",
  "model": "mock-model",
  "providers": [{"id": "demo", "type": "$type", "models": [{"id": "mock-model"}]}]
}
JSON

set +e
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
  BRACKWEN_HOME="$tmp/home" HOME="$tmp/home" no_proxy=127.0.0.1 \
  "$cli" --locale en --workspace "$tmp/workspace" --message "Create hello.txt containing hello world" \
  --require-file "$tmp/workspace/hello.txt" --expect-contains "hello world"
status=$?
set -e
echo "exit status: $status"
if [ -f "$tmp/workspace/hello.txt" ]; then
  echo "hello.txt: $(cat "$tmp/workspace/hello.txt")"
fi
exit $status
