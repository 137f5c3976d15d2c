#!/usr/bin/env bash
# The loop's own cost per model turn against one loopback mock round trip (a
# streaming POST through the provider exchange), in the same run: rendering
# a 500-batch trajectory plus the post-batch fingerprints of one batch must
# stay under 5% of one round trip. The full rendering is the target row; the
# rendering the loop does with its cache of earlier entries is shown beside it.
# Usage: bench/loop_trajectory/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_loop_trajectory -j "${JOBS:-2}" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/bench/bench_loop_trajectory" --benchmark_repetitions="${REPETITIONS:-9}" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
render = runs["BM_RenderTrajectory500"]
cached = runs["BM_RenderTrajectory500Cached"]
post = runs["BM_PostBatchFingerprints"]
trip = runs["BM_MockRoundTrip"]
print(f"render 500-batch trajectory, full:       {render:9.1f} us (median)")
print(f"render 500-batch trajectory, loop cache: {cached:9.1f} us (median)")
print(f"post-batch fingerprints of one batch:    {post:9.1f} us (median)")
print(f"loopback mock round trip (exchange):     {trip:9.1f} us (median)")
ratio = (render + post) / trip
print(f"(full render + fingerprints) / round trip: {ratio:.4f} (target < 0.05) {'PASS' if ratio < 0.05 else 'FAIL'}")
print(f"(cached render + fingerprints) / round trip: {(cached + post) / trip:.4f}")
sys.exit(0 if ratio < 0.05 else 1)
PY
