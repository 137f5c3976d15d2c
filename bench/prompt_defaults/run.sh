#!/usr/bin/env bash
# Builds the prompt synchronisation benchmark (release, no sanitizers) and
# prints the cost of a run with nothing to do against reading and hashing the
# three prompt files and the state. Target: at most 3 times.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target bench_prompt_defaults >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/bench/bench_prompt_defaults" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
sync = runs["BM_SyncWithNothingToDo"]
floor = runs["BM_ReadAndHashPromptFilesAndState"]
ratio = sync / floor
print(f"sync with nothing to do: {sync:.0f} ns; read and hash of the four files: {floor:.0f} ns; "
      f"ratio {ratio:.2f} (target <= 3): {'ok' if ratio <= 3 else 'OVER'}")
PY
