#!/usr/bin/env bash
# Builds the session store benchmark (release, no sanitizers) and times select
# and create on a 1 MB and a 20 MB session document against `jq -S .` on the
# same file. Target: at most 1.5 times jq.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench"
command -v jq >/dev/null || { echo "jq is missing (scripts/install-deps.sh installs it)"; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target bench_sessions >/dev/null
exec "$build/bin/bench/bench_sessions" "$@"
