#!/usr/bin/env bash
# Builds one Google Benchmark program in build/bench (Release), runs it with
# seven repetitions and compares the median of one benchmark with the median
# of another from the same run.
# usage: gbench_ratio.sh TARGET MEASURED REFERENCE LIMIT LABEL REFERENCE-LABEL [benchmark args...]
# Fails when median(MEASURED) / median(REFERENCE) is above LIMIT.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=$1 measured=$2 reference=$3 limit=$4 label=$5 reference_label=$6
shift 6
cmake -S "$here" -B "$here/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON \
  -DBRACKWEN_TESTS=OFF -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$here/build/bench" --target "$target" -j "${JOBS:-3}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/build/bench/bin/bench/$target" --benchmark_min_time=1 --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" "$measured" "$reference" "$limit" "$label" "$reference_label" <<'PY'
import json, sys
path, measured, reference, limit, label, reference_label = sys.argv[1:]
limit = float(limit)
medians = {b["run_name"]: b["real_time"] for b in json.load(open(path))["benchmarks"]
           if b.get("aggregate_name") == "median"}
read, parse = medians[measured], medians[reference]
ratio = read / parse
print(f"{label} {read:.2f} ms / {reference_label} {parse:.2f} ms = {ratio:.3f} (target <= {limit}) "
      f"{'PASS' if ratio <= limit else 'FAIL'}")
sys.exit(0 if ratio <= limit else 1)
PY
