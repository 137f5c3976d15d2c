#!/usr/bin/env bash
# Measures the tool process runner in a Release build:
#   spawn_tool_process("true") vs a bare fork/execve/waitpid of /bin/true  (target: at most 2x)
#   cancellation to return, median                                         (target: under 60 ms)
#   a run whose grandchild escapes with setsid                             (target: grace 100 ms + 50 ms)
#   the change picture of a generated 5,000-file repository
#     vs git ls-files -z | xargs -0 cat >/dev/null beside it               (target: at most 2x)
# Usage: bench/process_runner/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_process_runner -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
git -C "$repo" init -q
python3 - "$repo" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(5000):
    d = os.path.join(root, f"src/m{i % 50:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:04d}.txt"), "w") as f:
        f.write((f"line {i} of a generated source file\n") * 40)
PY
git -C "$repo" add -A
git -C "$repo" -c user.name=b -c user.email=b@example.invalid commit -qm gen

cat_ms=$(cd "$repo" && python3 - <<'PY'
import subprocess, time
cmd = "git ls-files -z | xargs -0 cat >/dev/null"
subprocess.run(cmd, shell=True)
runs = 10
t = time.perf_counter()
for _ in range(runs):
    subprocess.run(cmd, shell=True)
print(f"{(time.perf_counter() - t) / runs * 1000:.3f}")
PY
)
BRACKWEN_BENCH_REPO=$repo "$build/bin/bench/bench_process_runner" --benchmark_format=json \
  --benchmark_repetitions=1 >"$work/bench.json" 2>/dev/null
python3 - "$work/bench.json" "$cat_ms" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["benchmarks"]
t = {b["name"].split("/")[0]: b for b in data}
def ms(name):
    b = t[name]; unit = {"us": 1e-3, "ms": 1.0, "ns": 1e-6}[b["time_unit"]]
    return b["real_time"] * unit
bare, spawn = ms("BM_BareForkExecWait"), ms("BM_SpawnToolProcessTrue")
cancel, daemon, picture = t["BM_CancelToReturn"]["median_ms"], ms("BM_EscapedDaemonReturn"), ms("BM_PictureOfRepository")
cat_ms = float(sys.argv[2])
checks = [
    (f"spawn_tool_process(true): {spawn:.3f} ms   bare fork/exec/wait: {bare:.3f} ms   ratio {spawn / bare:.2f} (target <= 2)", spawn <= 2 * bare),
    (f"cancel to return, median: {cancel:.3f} ms (target < 60)", cancel < 60),
    (f"escaped daemon run: {daemon:.3f} ms (target <= 150)", daemon <= 150),
    (f"picture of 5,000 files: {picture:.3f} ms   ls-files | xargs cat: {cat_ms:.3f} ms   ratio {picture / cat_ms:.2f} (target <= 2)", picture <= 2 * cat_ms),
]
ok = True
for text, passed in checks:
    print(text, "PASS" if passed else "FAIL")
    ok = ok and passed
sys.exit(0 if ok else 1)
PY
