#!/usr/bin/env bash
# Measures terminal sessions in a Release build, in one run:
#   100 MB of output (head -c 100000000 /dev/zero | tr '\0' a) forwarded to a
#   counting sink vs script -qec '<same>' /dev/null >/dev/null   (target: at most 1.3x)
#   terminal_kill to the "exit" event, median                     (target: under 60 ms)
# Usage: bench/terminal/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_terminal -j "${JOBS:-3}" >/dev/null

cmd="head -c 100000000 /dev/zero | tr '\\0' a"
script_ms=$(python3 - "$cmd" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
subprocess.run(["script", "-qec", sys.argv[1], "/dev/null"], stdout=subprocess.DEVNULL, check=True)
print(f"{(time.perf_counter() - t) * 1000:.1f}")
PY
)
result=$("$build/bin/bench/bench_terminal" "$cmd")
python3 - "$result" "$script_ms" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); script_ms = float(sys.argv[2])
fwd, kill = r["forward_ms"], r["kill_to_exit_median_ms"]
checks = [
    (f"forward 100 MB: {fwd:.1f} ms   script -qec: {script_ms:.1f} ms   ratio {fwd / script_ms:.2f} (target <= 1.3)", fwd <= 1.3 * script_ms),
    (f"terminal_kill to exit, median: {kill:.2f} ms (target < 60)", kill < 60),
]
ok = True
for text, passed in checks:
    print(text, "PASS" if passed else "FAIL")
    ok = ok and passed
sys.exit(0 if ok else 1)
PY
