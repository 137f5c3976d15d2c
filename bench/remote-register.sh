#!/usr/bin/env bash
# The remote agent's "pc.register" frame built from a 20 MB session state
# against JSON.stringify of that state in the same run: medians and their
# ratio (bound: 1).
# usage: bench/remote-register.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$here/web"
BRACKWEN_BENCH_NAME=remote-register BRACKWEN_BENCH_OUT=$out npx --no-install vite build --config bench/vite.config.ts --logLevel error
node "$out/bench.mjs"
