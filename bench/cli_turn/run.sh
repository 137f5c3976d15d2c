#!/usr/bin/env bash
# Measures brackwen-agent-cli in a Release build: one full turn (three tool
# calls and a final text, four requests to the in-process mock provider with
# zero latency) against the targets median wall time < 50 ms and peak RSS
# < 30 MB, beside `--help` as the start-up floor, run in alternation with
# the turn (the turn's median within 15 ms of the floor's); the cold first
# run (a user directory holding only providers.json) is reported apart.
# Usage: bench/cli_turn/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=ON \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_cli_turn -j "${JOBS:-2}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bin/bench/bench_cli_turn" --benchmark_format=json >"$work/bench.json" 2>/dev/null || true
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$work/bench.json" "$load_before" "$load_after" <<'PY'
import json, sys
# Both sides share the machine with whatever else runs; the load average
# says how much that was.
print(f"load average (1, 5, 15 min): {sys.argv[2]} before, {sys.argv[3]} after")
data = json.load(open(sys.argv[1]))["benchmarks"]
# Google Benchmark appends the run options ("/iterations:1/…/manual_time")
# before any aggregate suffix; key the rows by family name and aggregate.
rows = {}
for b in data:
    family = b["name"].split("/")[0]
    rows[family + ("_" + b["aggregate_name"] if b.get("aggregate_name") else "")] = b
def ms(b):
    return b["real_time"] * {"us": 1e-3, "ms": 1.0, "ns": 1e-6}[b["time_unit"]]
failed = [b["name"] for b in data if b.get("error_occurred")]
if failed:
    print("failed runs (the program did not exit 0):", ", ".join(sorted(set(failed))))
    sys.exit(1)
cold = rows["BM_ColdFirstRun"]
print(f"cold first run: {ms(cold):.2f} ms, peak RSS {cold['peak_rss_mib']:.1f} MiB")
for name in ("BM_Turn", "BM_Help"):
    med, top = rows[name + "_median"], rows[name + "_max"]
    print(f"{name}: median {ms(med):.2f} ms (max {ms(top):.2f}), peak RSS median {med['peak_rss_mib']:.1f} MiB "
          f"(max {top['peak_rss_mib']:.1f})")
turn = rows["BM_Turn_median"]
over_floor = ms(turn) - ms(rows["BM_Help_median"])
print(f"turn over the --help floor: {over_floor:.2f} ms (target <= 15 ms)")
good = ms(turn) < 50 and rows["BM_Turn_max"]["peak_rss_mib"] < 30 and over_floor <= 15
print("turn targets (median < 50 ms, peak RSS < 30 MB, <= floor + 15 ms):", "PASS" if good else "FAIL")
sys.exit(0 if good else 1)
PY
