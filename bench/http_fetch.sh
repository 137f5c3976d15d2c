#!/usr/bin/env bash
# Bounded fetch benchmark: a 64 MiB body from the scripted HTTP server to a
# sink, and a 1 KiB round trip, ours (one process per fetch, like curl)
# against `curl -o /dev/null` in the same run, alternating. Prints medians and
# ratios (targets: 64 MiB at most 1.2x curl's wall time, 1 KiB at most 1.5x).
# Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-15}
. "$here/bench/scripted-server.sh"
bench_build http_fetch_bench
ours=$build/bin/bench/http_fetch_bench
python3 - "$data/script.json" <<'PY'
import json, sys
json.dump({"routes": [
    {"method": "GET", "path": "/big", "generatedBytes": 64 * 1024 * 1024, "contentType": "application/octet-stream"},
    {"method": "GET", "path": "/small", "body": "x" * 1024},
]}, open(sys.argv[1], "w"))
PY
start_scripted_server "$data/script.json"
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
