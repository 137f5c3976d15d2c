#!/usr/bin/env bash
# The token estimate of the context meter on 1, 4 and 16 MiB of mixed text:
# time per MiB across sizes (bound 1.2x) and throughput against
# TextEncoder.encode over the same text in the same run (bound 0.5x).
# usage: bench/token-estimate.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$here/web"
BRACKWEN_BENCH_NAME=token-estimate BRACKWEN_BENCH_OUT=$out npx --no-install vite build --config bench/vite.config.ts --logLevel error
node "$out/bench.mjs"
