#!/usr/bin/env bash
# The loop's own cost per model turn against one loopback mock round trip, in
# the same run: rendering a 500-batch trajectory plus the post-batch
# fingerprints of one batch must stay under 5% of one round trip.
# Usage: bench/loop_trajectory/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_loop_trajectory -j "${JOBS:-2}" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/bench/bench_loop_trajectory" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
render = runs["BM_RenderTrajectory500"]
post = runs["BM_PostBatchFingerprints"]
trip = runs["BM_MockRoundTrip"]
ratio = (render + post) / trip
print(f"render 500-batch trajectory: {render:.1f} us (median)")
print(f"post-batch fingerprints:     {post:.1f} us (median)")
print(f"loopback mock round trip:    {trip:.1f} us (median)")
print(f"ratio: {ratio:.4f} (target < 0.05) {'PASS' if ratio < 0.05 else 'FAIL'}")
PY
