#!/usr/bin/env bash
# Measures the workspace watcher in a Release build, in one run:
#   start_workspace_watcher on 20,000 generated folders
#     vs inotifywait -r -m to "Watches established."          (target: at most 1.5x)
#   a burst of 100,000 creations by another process: every path listed or
#     overflow reported; the watcher loop's CPU time is reported
# Usage: bench/watcher/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_watcher -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(20000):
    os.makedirs(os.path.join(root, f"d{i // 100:03d}", f"e{i % 100:02d}"), exist_ok=True)
PY
mkdir -p "$work/burst"
# The kernel's per-user watch budget must hold the tree twice over.
if [ "$(cat /proc/sys/fs/inotify/max_user_watches)" -lt 50000 ]; then
  echo "fs.inotify.max_user_watches is below 50000; raise it to run this benchmark" >&2
  exit 2
fi

inotify_ms=$(python3 - "$work/tree" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
p = subprocess.Popen(["inotifywait", "-r", "-m", sys.argv[1]], stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, text=True)
for line in p.stderr:
    if "Watches established." in line:
        break
elapsed = (time.perf_counter() - t) * 1000
p.kill(); p.wait()
print(f"{elapsed:.1f}")
PY
)
result=$("$build/bin/bench/bench_watcher" "$work/tree" "$work/burst" 100000)
python3 - "$result" "$inotify_ms" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); peer = float(sys.argv[2])
start = r["start_ms"]
burst_ok = r["all_listed"] or r["overflow"]
checks = [
    (f"start on 20,000 folders: {start:.1f} ms   inotifywait -r -m: {peer:.1f} ms   ratio {start / peer:.2f} (target <= 1.5)", start <= 1.5 * peer),
    (f"burst of 100,000 creations: {r['events']} events, {r['listed']} paths listed, overflow {r['overflow']}, "
     f"{r['burst_ms']:.0f} ms, watcher loop CPU {r['loop_cpu_ms']:.0f} ms (every path or overflow)", burst_ok),
]
ok = True
for text, passed in checks:
    print(text, "PASS" if passed else "FAIL")
    ok = ok and passed
sys.exit(0 if ok else 1)
PY
