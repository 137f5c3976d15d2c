#!/usr/bin/env bash
# A plugin Agent tool running a `cmake -E true` task against run_command of
# `cmake -E true`, in a Release build, interleaved repetitions, medians
# (target: at most 1.1x).
# Usage: bench/plugin_tools/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_plugin_tools -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BRACKWEN_HOME=$work/home
"$build/bin/bench/bench_plugin_tools" --benchmark_format=json --benchmark_repetitions=9 --benchmark_min_time=2 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true >"$work/bench.json" 2>/dev/null
python3 - "$work/bench.json" <<'PY'
import json, os, sys
rows = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours = rows["BM_PluginToolTrue"]
reference = rows["BM_RunCommandTrue"]
ratio = ours / reference
print(f"cores: {os.cpu_count()}")
print(f"plugin tool vs run_command (cmake -E true): {ours:.2f} ms / {reference:.2f} ms = {ratio:.3f} "
      f"(target <= 1.1) {'PASS' if ratio <= 1.1 else 'FAIL'}")
sys.exit(0 if ratio <= 1.1 else 1)
PY
