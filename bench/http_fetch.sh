#!/usr/bin/env bash
# Bounded fetch benchmark: a 64 MiB body from the scripted HTTP server to a
# sink, and a 1 KiB round trip, ours (one process per fetch, like curl)
# against `curl -o /dev/null` in the same run, alternating. Prints medians and
# ratios (targets: 64 MiB at most 1.2x curl's wall time, 1 KiB at most 1.5x).
# Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
jobs=${JOBS:-3}
runs=${RUNS:-15}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
  -DBRACKWEN_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target http_fetch_bench scripted-http-server >/dev/null
ours=$build/bin/bench/http_fetch_bench
data=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$data"
}
trap cleanup EXIT
python3 - "$data/script.json" <<'PY'
import json, sys
json.dump({"routes": [
    {"method": "GET", "path": "/big", "generatedBytes": 64 * 1024 * 1024, "contentType": "application/octet-stream"},
    {"method": "GET", "path": "/small", "body": "x" * 1024},
]}, open(sys.argv[1], "w"))
PY
mkfifo "$data/port"
"$build/bin/tests/scripted-http-server" --script "$data/script.json" >"$data/port" &
server_pid=$!
read -r port <"$data/port"
base="http://127.0.0.1:$port"

python3 - "$ours" "$base" "$runs" <<'PY'
import statistics, subprocess, sys, time
ours, base, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"PATH": "/usr/bin:/bin", "NO_PROXY": "*"}
def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
    return (time.perf_counter() - start) * 1000
for name, path, target in (("64 MiB to a sink", "/big", 1.2), ("1 KiB round trip", "/small", 1.5)):
    url = base + path
    a, b = [], []
    wall([ours, url]); wall(["curl", "-s", "-o", "/dev/null", url])  # warm-up
    for _ in range(runs):
        a.append(wall([ours, url]))
        b.append(wall(["curl", "-s", "-o", "/dev/null", url]))
    ma, mb = statistics.median(a), statistics.median(b)
    verdict = "within" if ma <= target * mb else "ABOVE"
    print(f"{name}: ours {ma:.2f} ms, curl {mb:.2f} ms (medians of {runs}), ratio {ma/mb:.2f}x, target <= {target}x: {verdict}")
# The fetch alone, without process start-up: 20 fetches in one process.
out = subprocess.run([ours, base + "/small", "20"], check=True, capture_output=True, text=True, env=env).stdout
times = sorted(float(l.split()[0]) for l in out.split("\n") if l)
print(f"1 KiB fetch in-process: median {statistics.median(times):.3f} ms over {len(times)} fetches")
PY
