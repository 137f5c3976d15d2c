#!/usr/bin/env bash
# The agent answer stream through the batcher, the fold and the message list
# in headless Chromium: 2,000 deltas of 8 characters at full speed, against
# the same stream appended to a plain <pre> in the same run. Bounds: list
# commits at most the animation frames + 2, time to "done" at most 2x the
# <pre>. Needs node_modules in web/ and tests/e2e/.
# usage: bench/agent-render.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$here/web"
# The bench page is type-checked on its own: the app's build covers src/ only.
npx --no-install tsc -p bench
BRACKWEN_BENCH_NAME=agent-render BRACKWEN_BENCH_OUT=$out npx --no-install vite build --config bench/vite.config.ts --logLevel error
node "$here/bench/agent-render.mjs" "$out"
