#!/usr/bin/env bash
# Times the inspection of a copy of Debian's Qt examples (the whole tree from
# its top subdirs project) against the tool a user would otherwise run on it,
# both in the same run (medians of hyperfine):
#   brackwen-qt-cmake-bench EXAMPLES   vs qmake -recursive EXAMPLES/examples.pro
#                                         into a fresh shadow folder   (target <= 0.25x)
# and reports reading the same .pro and .pri files with find | xargs cat as
# the floor (no parsing at all).
# Usage: bench/qt_cmake/run.sh   (needs hyperfine, qt5-qmake and
# qtbase5-examples; builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
examples=/usr/lib/x86_64-linux-gnu/qt5/examples
qmake=/usr/lib/qt5/bin/qmake
for tool in hyperfine python3 "$qmake"; do
  command -v "$tool" >/dev/null || { echo "qt_cmake bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
[ -d "$examples" ] || { echo "qt_cmake bench: $examples is missing (qtbase5-examples)" >&2; exit 1; }
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-qt-cmake-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-qt-cmake-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$examples" "$work/examples"
# The top project lists its folders with a $$files loop, which the inspection
# does not evaluate; both sides read the list that loop computes instead (a
# folder d with a d/d.pro, in name order), as the golden test does.
(cd "$work/examples" && printf 'TEMPLATE = subdirs\nSUBDIRS =%s\n' \
  "$(for d in $(LC_ALL=C ls); do [ -f "$d/$d.pro" ] && printf ' %s' "$d"; done)" > examples.pro)
echo "tree: $(find "$work/examples" -name '*.pro' | wc -l) .pro, $(find "$work/examples" -name '*.pri' | wc -l) .pri files"
echo "ours: $("$driver" "$work/examples")"

echo "load: $(uptime)"
# Every run starts from an empty shadow folder (only qmake writes into it).
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  --prepare "rm -rf $work/shadow && mkdir $work/shadow" \
  -n ours "$driver $work/examples" \
  -n qmake "cd $work/shadow && $qmake -recursive $work/examples/examples.pro >/dev/null 2>&1" \
  -n floor "find $work/examples \\( -name '*.pro' -o -name '*.pri' \\) -print0 | xargs -0 cat >/dev/null" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
names = ("ours", "qmake", "floor")
r = dict(zip(names, json.load(open(sys.argv[1]))["results"]))
def line(name):
    x = r[name]
    return f"{name} {x['median']*1000:.1f} ms (user+sys {1000*(x['user']+x['system']):.1f} ms)"
print(", ".join(line(n) for n in names))
print(f"ratio ours/qmake {r['ours']['median']/r['qmake']['median']:.3f}x (target <= 0.25x), "
      f"ours/floor {r['ours']['median']/r['floor']['median']:.2f}x")
PY
