#!/usr/bin/env bash
# One agent turn, before and after: builds bench/turn_pass (Release, Google
# Benchmark) here and at the base commit (in a separate git worktree, default
# /work/wt-pass-base at e421cd5, into which this folder is copied), then runs
# both against the zero-latency loopback mock and prints side by side:
#   - CPU time per turn of one reply with 2,000 text events and 20 tool calls
#     (target: after <= 0.5x base);
#   - peak RSS of a 50-model-turn loop whose history carries 10 images of
#     1 MiB each (target: after <= 0.5x base).
# Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
base_commit=${BASE_COMMIT:-e421cd5}
base_tree=${BASE_TREE:-/work/wt-pass-base}
jobs=${JOBS:-2}

if [ ! -d "$base_tree" ]; then
  git -C "$here" worktree add --detach "$base_tree" "$base_commit" >/dev/null
fi
rm -rf "$base_tree/bench/turn_pass"
cp -r "$here/bench/turn_pass" "$base_tree/bench/turn_pass"
# The bench builds its request with the mock's shared request builder, which
# the base commit's test support does not have yet (it uses only what both
# commits offer).
cp "$here/tests/support/mock_provider/local_turn.h" "$base_tree/tests/support/mock_provider/local_turn.h"

build() {
  cmake -S "$1" -B "$1/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
    -DBRACKWEN_TESTS=ON >/dev/null
  cmake --build "$1/build/bench" -j "$jobs" --target turn_pass_bench >/dev/null
}
build "$base_tree"
build "$here"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for side in base after; do
  if [ "$side" = base ]; then tree=$base_tree; else tree=$here; fi
  "$tree/build/bench/bin/bench/turn_pass_bench" --benchmark_repetitions="${REPS:-5}" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/$side.json"
  "$tree/build/bench/bin/bench/turn_pass_bench" --history-rss >"$out/$side.rss.json"
done

python3 - "$out" <<'PY'
import json, sys, os
d = sys.argv[1]
def median(side):
    for b in json.load(open(os.path.join(d, side + ".json")))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b
    raise SystemExit(side + ": no median row (did the turn fail?)")
def rss(side):
    return json.load(open(os.path.join(d, side + ".rss.json")))["peak_rss_kib"] / 1024
b, a = median("base"), median("after")
ratio = a["cpu_time"] / b["cpu_time"]
print(f"one turn, 2,000 text events + 20 tool calls, CPU per turn: base {b['cpu_time']:.2f} ms | "
      f"after {a['cpu_time']:.2f} ms | ratio {ratio:.2f} (target <= 0.50)")
print(f"   (wall: base {b['real_time']:.2f} ms | after {a['real_time']:.2f} ms)")
rb, ra = rss("base"), rss("after")
print(f"50-turn loop, history with 10 x 1 MiB images, peak RSS: base {rb:.1f} MiB | after {ra:.1f} MiB | "
      f"ratio {ra / rb:.2f} (target <= 0.50)")
PY
