#!/usr/bin/env bash
# Catalogue package download benchmark: a 64 MiB package from the scripted
# HTTP server, downloaded, hashed and written by the catalogue client (one
# process per download) against `curl -s -o F URL && sha256sum F` in the same
# run, alternating. Prints medians of wall and CPU time and the ratio
# (target: at most 1.5x). Not part of `make test`.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-9}
. "$here/bench/scripted-server.sh"
bench_build catalog_download_bench
ours=$build/bin/bench/catalog_download_bench
python3 - "$data/script.json" <<'PY'
import json, sys
json.dump({"routes": [
    {"method": "GET", "path": "/plugins/packages/big.bwex", "generatedBytes": 64 * 1024 * 1024,
     "contentType": "application/octet-stream"},
]}, open(sys.argv[1], "w"))
PY
start_scripted_server "$data/script.json"
url="http://127.0.0.1:$port/plugins/packages/big.bwex"
digest=$(curl -s "$url" | sha256sum | cut -d' ' -f1)

python3 - "$ours" "$url" "$digest" "$data" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
ours, url, digest, data, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
env = {"PATH": "/usr/bin:/bin", "NO_PROXY": "*"}
target = os.path.join(data, "package.bwex")
ours_cmd = [ours, url, digest, target]
curl_cmd = ["sh", "-c", f"curl -s -o '{target}' '{url}' && sha256sum '{target}' >/dev/null"]
def run(cmd):
    before = os.times()
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
    wall = (time.perf_counter() - start) * 1000
    after = os.times()
    cpu = ((after.children_user - before.children_user) + (after.children_system - before.children_system)) * 1000
    return wall, cpu
run(ours_cmd); run(curl_cmd)  # warm-up
a, b = [], []
for _ in range(runs):
    a.append(run(ours_cmd))
    b.append(run(curl_cmd))
wa, wb = statistics.median(x[0] for x in a), statistics.median(x[0] for x in b)
ca, cb = statistics.median(x[1] for x in a), statistics.median(x[1] for x in b)
verdict = "within" if wa <= 1.5 * wb else "ABOVE"
print(f"64 MiB package: ours {wa:.1f} ms wall / {ca:.1f} ms CPU, curl+sha256sum {wb:.1f} ms wall / {cb:.1f} ms CPU "
      f"(medians of {runs}), wall ratio {wa/wb:.2f}x, target <= 1.5x: {verdict}")
PY
uptime
