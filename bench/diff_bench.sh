#!/usr/bin/env bash
# Times the change log's unified diff (unified_edit_diff, through a bench-only
# driver) against `git diff --no-index --minimal` and `diff -u --minimal` on
# the same files in the same run (medians of hyperfine with warm-up runs):
#   (a) a 50,000-line file rewritten entirely
#   (b) one changed line in 200,000
#   (c) 20,000 random lines from a four-line alphabet (Myers' worst case)
# Target: median at most 1.5x git's on each input, with the same numbers of
# added and removed lines as git and diff.
# Usage: bench/diff_bench.sh   (needs git, diffutils, hyperfine; builds
# build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in git diff hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "diff_bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-diff-bench -j "${JOBS:-2}" >/dev/null
driver=$build/bin/bench/brackwen-diff-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
w = sys.argv[1]
rng = random.Random(20261214)
def put(name, lines):
    with open(f"{w}/{name}", "w", newline="") as f:
        f.write("".join(line + "\n" for line in lines))
put("a.old", [f"int value_{i} = compute({i}, {i * 7 % 13});" for i in range(50000)])
put("a.new", [f"auto renamed_{i} = evaluate({i * 3}, \"{i % 17}\");" for i in range(50000)])
base = [f"line {i}: {rng.getrandbits(48):012x}" for i in range(200000)]
put("b.old", base)
changed = list(base)
changed[123457] = "this line was changed"
put("b.new", changed)
alphabet = ["alpha", "beta", "gamma", "delta"]
put("c.old", [rng.choice(alphabet) for _ in range(20000)])
put("c.new", [rng.choice(alphabet) for _ in range(20000)])
PY

count() { # count DIFF-FILE: "added removed" of a unified diff, headers skipped
  awk 'NR > 2 && /^\+/ {a++} NR > 2 && /^-/ {d++} END {printf "%d %d", a, d}' "$1"
}
status=0
for input in a b c; do
  old=$work/$input.old
  new=$work/$input.new
  "$driver" "$old" "$new" >"$work/ours.diff" || true
  diff -u --minimal "$old" "$new" >"$work/gnu.diff" || true
  ours=$(count "$work/ours.diff")
  gnu=$(count "$work/gnu.diff")
  git_counts=$(git diff --no-index --minimal --numstat "$old" "$new" | awk '{printf "%d %d", $1, $2}' || true)
  if [ "$ours" != "$git_counts" ] || [ "$ours" != "$gnu" ]; then
    echo "diff_bench: ($input) counts differ: ours $ours, git $git_counts, diff $gnu" >&2
    status=1
  fi
  echo "check ($input): added/removed ours $ours, git $git_counts, diff -u --minimal $gnu"
  hyperfine -N -i --warmup 2 --runs 10 --export-json "$work/$input.json" \
    -n ours "$(printf '%q %q %q' "$driver" "$old" "$new")" \
    -n git "$(printf 'git diff --no-index --minimal %q %q' "$old" "$new")" \
    -n gnu "$(printf 'diff -u --minimal %q %q' "$old" "$new")" >/dev/null 2>&1 || true
done

python3 - "$work" <<'PY' || status=1
import json, sys
w = sys.argv[1]
names = {"a": "50,000 lines rewritten", "b": "1 change in 200,000 lines", "c": "20,000 lines, 4-line alphabet"}
failed = False
print(f"{'input':32} {'ours ms':>9} {'git ms':>9} {'diff ms':>9} {'ours/git':>9}  target <= 1.5")
for key, label in names.items():
    med = {r["command"]: r["median"] * 1000 for r in json.load(open(f"{w}/{key}.json"))["results"]}
    ratio = med["ours"] / med["git"]
    ok = ratio <= 1.5
    failed |= not ok
    print(f"{label:32} {med['ours']:9.1f} {med['git']:9.1f} {med['gnu']:9.1f} {ratio:9.2f}  {'PASS' if ok else 'FAIL'}")
sys.exit(1 if failed else 0)
PY
exit $status
