#!/usr/bin/env bash
# The model catalogue search of the settings panel against Array.filter with
# includes over the same normalised ids: median query time over 6,000
# generated records and 200 queries, and their ratio (bound: 3).
# usage: bench/model-catalog.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$here/web"
BRACKWEN_BENCH_NAME=model-catalog BRACKWEN_BENCH_OUT=$out npx --no-install vite build --config bench/vite.config.ts --logLevel error
node "$out/bench.mjs"
