#!/usr/bin/env bash
# Agent turn benchmarks (Release): the visible-text pipeline on a 64 KiB and a
# 1 MiB reply in 16-byte chunks (the 1 MiB time should stay within 20 times
# the 64 KiB time; linear is 16), and the cancel-to-rejection latency over
# stalled streams (p99 under 200 ms). Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
  -DBRACKWEN_TESTS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target turn_bench >/dev/null
bench=$build/bin/bench/turn_bench
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for heap in default warm; do
  if [ "$heap" = warm ]; then flag=--warm-heap; else flag=; fi
  "$bench" $flag --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
  python3 - "$out" "$heap" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
small = runs["BM_VisibleText/65536"]["real_time"]
large = runs["BM_VisibleText/1048576"]["real_time"]
print(f"visible text, 16-byte chunks, {sys.argv[2]} heap: 64 KiB {small:.3f} ms, 1 MiB {large:.3f} ms, "
      f"ratio {large / small:.1f} (target <= 20)")
PY
done
"$bench" --cancel-latency "${RUNS:-100}"
