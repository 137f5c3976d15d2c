#!/usr/bin/env bash
# Reading a generated 1 MB plugin manifest into records, beside
# nlohmann::json::parse of the same text in the same run:
# `bash bench/manifest_reader/run.sh`. Fails when the read takes longer than
# the parse (median of the repetitions).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$here" -B "$here/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON \
  -DBRACKWEN_TESTS=OFF -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$here/build/bench" --target bench_manifest_reader -j "${JOBS:-3}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/build/bench/bin/bench/bench_manifest_reader" --benchmark_min_time=1 --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
medians = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
read, parse = medians["BM_ReadManifest"], medians["BM_NlohmannParse"]
ratio = read / parse
print(f"manifest read {read:.2f} ms / nlohmann parse {parse:.2f} ms = {ratio:.3f} (target <= 1.0) "
      f"{'PASS' if ratio <= 1.0 else 'FAIL'}")
sys.exit(0 if ratio <= 1.0 else 1)
PY
