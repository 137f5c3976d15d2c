#!/usr/bin/env bash
# Reading a 5 MB chat request from its parsed value, beside the DOM parse of
# the same text: `bash bench/records/run.sh`.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$here" -B "$here/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON \
  -DBRACKWEN_TESTS=OFF -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$here/build/bench" --target bench_records -j "${JOBS:-3}"
"$here/build/bench/bin/bench/bench_records" --benchmark_min_time=2 "$@"
