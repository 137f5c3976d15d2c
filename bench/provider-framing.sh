#!/usr/bin/env bash
# Provider framing benchmark: our framing (Google Benchmark, Release) against
# eventsource-parser (Node) on the same 8 MiB chat and messages streams at
# 64 B, 1 KiB and 16 KiB pieces, plus the unframed-body, token-estimate and
# cancellation figures. Prints the ratios. Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
jobs=${JOBS:-3}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
  -DBRACKWEN_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target provider_framing_bench >/dev/null
bench=$build/bin/bench/provider_framing_bench
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$bench" --write-streams "$data"
sdk=$here/tests/node/provider-sdk
[ -d "$sdk/node_modules" ] || (cd "$sdk" && npm ci --no-audit --no-fund --loglevel=error)

"$bench" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  >"$data/ours.json"
node "$here/bench/provider_framing/esp_peer.mjs" "$data" "$sdk/node_modules" >"$data/peer.jsonl"

python3 - "$data/ours.json" "$data/peer.jsonl" <<'PY'
import json, sys
ours = json.load(open(sys.argv[1]))["benchmarks"]
peer = [json.loads(l) for l in open(sys.argv[2])]
def median(name):
    for b in ours:
        if b["name"] == name + "_median" or (b.get("aggregate_name") == "median" and b["run_name"] == name):
            return b
    raise KeyError(name)
names = {0: "chat", 1: "messages"}
print("framing alone (events per second, ours / eventsource-parser):")
for d in (0, 1):
    rates = {}
    for piece in (64, 1024, 16384):
        b = median(f"BM_Framing/dialect:{d}/piece:{piece}")
        p = next(x for x in peer if x["dialect"] == names[d] and x["piece"] == piece)
        rates[piece] = b["events/s"]
        print(f"  {names[d]:9s} {piece:6d} B: ours {b['bytes_per_second']/1e6:8.1f} MB/s {b['events/s']:12.0f} ev/s"
              f" | peer {p['mbPerSec']:8.1f} MB/s {p['eventsPerSec']:12.0f} ev/s | ratio {b['events/s']/p['eventsPerSec']:.2f}x")
    best = max(rates.values())
    print(f"  {names[d]} chunking cost: " + ", ".join(f"{k} B {v/best:.2f}" for k, v in rates.items()))
one = median("BM_Unframed/MiB:1")["real_time"]
four = median("BM_Unframed/MiB:4")["real_time"]
print(f"unframed body in 1 KiB pieces: 1 MiB {one:.1f} ms, 4 MiB {four:.1f} ms, ratio {four/one:.2f}")
est = median("BM_Estimate")
dump = median("BM_Dump")
print(f"estimate of a 1 MB body: {est['real_time']:.2f} ms ({est['allocs/iter']:.0f} allocations) vs dump() {dump['real_time']:.2f} ms")
for w, name in ((0, "retry wait"), (1, "before head"), (2, "stalled body")):
    try:
        b = median(f"BM_Cancel/wait:{w}/iterations:50/manual_time")
        print(f"cancellation {name}: p99 {b['p99_ms']:.2f} ms, max {b['max_ms']:.2f} ms (50 runs)")
    except KeyError:
        pass
PY
