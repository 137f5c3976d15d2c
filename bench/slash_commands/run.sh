#!/usr/bin/env bash
# Measures ai_list_slash_commands with 2,000 workspace skills and 2,000 user
# skills spread over the three user locations against
#   find <the four folders> -mindepth 1 -maxdepth 1 -type d
# in the same run (target: at most 3x find).
# Usage: bench/slash_commands/run.sh   (builds build/bench in Release first;
# BUILD=<dir> uses another build directory that has -DBRACKWEN_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$here/build/bench}
if [ -z "${BUILD:-}" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
    -DBRACKWEN_WEB=OFF >/dev/null
fi
cmake --build "$build" --target bench_slash_commands -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
root = sys.argv[1]
def skills(folder, prefix, count):
    for i in range(count):
        os.makedirs(os.path.join(root, folder, f"{prefix}-{i:04d}"))
skills("workspace/.ai/skills", "workspace-skill", 2000)
skills("home/.brackwen/skills", "user-skill", 700)
skills("home/.codex/skills", "codex-skill", 700)
skills("codex/skills", "codex-home-skill", 600)
PY
folders=("$work/workspace/.ai/skills" "$work/home/.brackwen/skills" "$work/home/.codex/skills" "$work/codex/skills")

hyperfine --warmup 3 --runs 20 -N --export-json "$work/find.json" \
  "find ${folders[*]} -mindepth 1 -maxdepth 1 -type d" >/dev/null
env -u USERPROFILE BRACKWEN_HOME="$work/home/.brackwen" HOME="$work/home" CODEX_HOME="$work/codex" \
  BRACKWEN_BENCH_SKILLS="$work" "$build/bin/bench/bench_slash_commands" --benchmark_format=json \
  --benchmark_min_time=1 >"$work/bench.json" 2>/dev/null
python3 - "$work/bench.json" "$work/find.json" <<'PY'
import json, sys
bench = json.load(open(sys.argv[1]))["benchmarks"][0]
find_ms = json.load(open(sys.argv[2]))["results"][0]["median"] * 1000
listed, commands = bench["real_time"], int(bench["commands"])
ok = listed <= find_ms * 3 and commands == 4005
print(f"ai_list_slash_commands ({commands} commands): {listed:.3f} ms   find: {find_ms:.3f} ms   "
      f"ratio {listed / find_ms:.3f} (target <= 3) {'PASS' if ok else 'FAIL'}")
sys.exit(0 if ok else 1)
PY
