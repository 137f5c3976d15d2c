#!/usr/bin/env bash
# Measures list_workspace and read_file against the tools a user would
# otherwise run, in the same run:
#   list_workspace /usr (recursive, maxEntries 500)  vs  find /usr      (target: at most 1/20)
#   read_file of a 20,000,000-byte mixed UTF-8 file   vs  wc -m on it   (target: at most 1.5x)
# Usage: bench/list_workspace/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_list_workspace -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text=$work/mixed.txt
python3 - "$text" <<'PY'
import sys
unit = "ASCII text 123, Кириллица, 中文字符, ελληνικά, emoji 😀🚀\n"
data = bytearray()
b = unit.encode("utf-8")
while len(data) + len(b) <= 20_000_000:
    data += b
data += b"x" * (20_000_000 - len(data))
open(sys.argv[1], "wb").write(data)
PY

# Mean wall time in milliseconds of a command over N runs.
mean_ms() {
  local runs=$1; shift
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm the caches
total = 0.0
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total += time.perf_counter() - t
print(f"{total / runs * 1000:.3f}")
PY
}

find_ms=$(mean_ms 5 find /usr)
wc_ms=$(LC_ALL=C.UTF-8 mean_ms 5 wc -m "$text")
BRACKWEN_BENCH_TEXT=$text "$build/bin/bench/bench_list_workspace" --benchmark_format=json \
  --benchmark_min_time=1 >"$work/bench.json" 2>/dev/null
python3 - "$work/bench.json" "$find_ms" "$wc_ms" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
find_ms, wc_ms = float(sys.argv[2]), float(sys.argv[3])
lw, rf = runs["BM_ListWorkspaceUsr"], runs["BM_ReadFileLargeUtf8"]
ok1 = lw <= find_ms / 20
ok2 = rf <= wc_ms * 1.5
print(f"list_workspace /usr (500): {lw:.3f} ms   find /usr: {find_ms:.3f} ms   ratio {lw / find_ms:.4f} (target <= 0.05) {'PASS' if ok1 else 'FAIL'}")
print(f"read_file 20,000,000 B:    {rf:.3f} ms   wc -m:     {wc_ms:.3f} ms   ratio {rf / wc_ms:.3f} (target <= 1.5) {'PASS' if ok2 else 'FAIL'}")
sys.exit(0 if ok1 and ok2 else 1)
PY
