#!/usr/bin/env bash
# The loop's own cost per model turn against the model turn itself, in the
# same run. Once the trajectory holds 500 batches, the loop renders it into
# the history of the next request and fingerprints the newest batch; that
# request carries the 500 batches to the loopback mock (a streaming POST
# through the provider exchange). Rendering plus fingerprints must stay
# under 5% of that round trip. The loop renders each batch once, when its
# results come, and keeps the messages in the history it sends: the target
# row is that rendering. A full rendering from nothing (done once a run, when
# its first continuation turn is built), building and writing the request
# body, and a round trip with a one-message body are shown beside it.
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
full = runs["BM_RenderTrajectory500"]
loop = runs["BM_RenderTrajectory500InLoop"]
post = runs["BM_PostBatchFingerprints"]
body = runs["BM_BuildChatBody500"]
trip = runs["BM_MockRoundTrip500"]
small = runs["BM_MockRoundTrip"]
print(f"render at batch 500, in the loop:          {loop:9.1f} us (median)")
print(f"render 500 batches from nothing:           {full:9.1f} us (median)")
print(f"post-batch fingerprints of one batch:      {post:9.1f} us (median)")
print(f"build and write the chat body, 500 batches:{body:9.1f} us (median)")
print(f"mock round trip carrying 500 batches:      {trip:9.1f} us (median)")
print(f"mock round trip, one-message body:         {small:9.1f} us (median)")
ratio = (loop + post) / trip
print(f"(render in the loop + fingerprints) / round trip: {ratio:.4f} (target < 0.05) {'PASS' if ratio < 0.05 else 'FAIL'}")
print(f"(render from nothing + fingerprints) / round trip: {(full + post) / trip:.4f}")
print(f"(render in the loop + fingerprints) / one-message round trip: {(loop + post) / small:.4f}")
sys.exit(0 if ratio < 0.05 else 1)
PY
