#!/usr/bin/env bash
# Provider decoding benchmark: framing plus the real stream decoder (Release,
# Google Benchmark) against eventsource-parser plus JSON.parse plus the same
# field read (Node) on the 8 MiB chat stream of the framing benchmark, and
# the whole-response readers over 20k and 40k reasoning deltas. Prints the
# ratios. Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
jobs=${JOBS:-2}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
  -DBRACKWEN_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target provider_framing_bench provider_decoding_bench >/dev/null
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/bin/bench/provider_framing_bench" --write-streams "$data"
sdk=$here/tests/node/provider-sdk
[ -d "$sdk/node_modules" ] || (cd "$sdk" && npm ci --no-audit --no-fund --loglevel=error)

BRACKWEN_BENCH_STREAM=$data/chat.sse "$build/bin/bench/provider_decoding_bench" --benchmark_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true >"$data/ours.json"
node "$here/bench/provider_decoding/decode_peer.mjs" "$data/chat.sse" "$sdk/node_modules" >"$data/peer.jsonl"

python3 - "$data/ours.json" "$data/peer.jsonl" <<'PY'
import json, sys
ours = json.load(open(sys.argv[1]))["benchmarks"]
peer = [json.loads(l) for l in open(sys.argv[2])]
def median(name):
    for b in ours:
        if b.get("aggregate_name") == "median" and b["run_name"] == name:
            return b
    raise KeyError(name)
print("framing + decode of the 8 MiB chat stream (ours / eventsource-parser + JSON.parse):")
for piece in (64, 1024, 16384):
    b = median(f"BM_FrameAndDecode/piece:{piece}")
    p = next(x for x in peer if x["piece"] == piece)
    ours_mb = b["bytes_per_second"] / 1e6
    print(f"  {piece:6d} B: ours {ours_mb:8.1f} MB/s | peer {p['mbPerSec']:8.1f} MB/s | ratio {ours_mb / p['mbPerSec']:.2f}x")
for clock in ("real_time", "cpu_time"):
    a = median("BM_Readers/deltas:20000")[clock]
    b = median("BM_Readers/deltas:40000")[clock]
    print(f"extract_response_text + collect_chat_reasoning_content ({clock}): 20k {a:.1f} ms, 40k {b:.1f} ms,"
          f" ratio {b / a:.2f}")
PY
