#!/usr/bin/env bash
# The editor's draft flush while typing in a large file, in headless
# Chromium: 200 keystrokes into a file of 1.5 million characters with two
# other drafts stored, p95 of the flush (bound: 5 ms) beside one plain local
# storage write of the file text. Needs node_modules in web/ and tests/e2e/.
# usage: bench/drafts.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$here/web"
# The bench page is type-checked on its own: the app's build covers src/ only.
npx --no-install tsc -p bench
BRACKWEN_BENCH_NAME=drafts BRACKWEN_BENCH_OUT=$out npx --no-install vite build --config bench/vite.config.ts --logLevel error
node "$here/bench/drafts.mjs" "$out"
