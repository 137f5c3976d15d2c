#!/usr/bin/env bash
# The page preview of ui_snapshot in a Release build, on two 8 MiB pages:
#   a well-formed page vs python3's re doing the same three substitutions
#     and the title search in the same run                    (target: at most 1x)
#   100,000 unclosed <script> tags of the same size vs the well-formed page
#                                                              (target: at most 2x)
# Usage: bench/ui_snapshot/run.sh   (builds build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target bench_ui_snapshot -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/page.html" "$work/unclosed.html" <<'PY'
import sys
size = 8 * 1024 * 1024
block = ("<div class=\"row\"><h2>Heading</h2><p>Some text of the page, with <b>bold</b> words.</p>"
         "<script>var x = 1;</script><style>.row { color: red; }</style></div>\n")
page = "<html><head><title>  My App  </title></head><body>"
page += block * ((size - len(page)) // len(block))
page += "x" * (size - len(page) - len("</body></html>")) + "</body></html>"
open(sys.argv[1], "w").write(page)
unit = "<script>let a = 1;\n"
unclosed = unit * 100000
unclosed += "y" * (size - len(unclosed))
open(sys.argv[2], "w").write(unclosed)
PY

python_ms=$(python3 - "$work/page.html" <<'PY'
import re, sys, time
text = open(sys.argv[1]).read()
title = re.compile(r"(?is)<title[^>]*>(.*?)</title>")
script = re.compile(r"(?is)<script[^>]*>.*?</script>")
style = re.compile(r"(?is)<style[^>]*>.*?</style>")
tag = re.compile(r"(?is)<[^>]+>")
runs = 5
best = None
for _ in range(runs):
    t = time.perf_counter()
    title.search(text)
    out = tag.sub(" ", style.sub(" ", script.sub(" ", text)))
    " ".join(out.split())
    spent = (time.perf_counter() - t) * 1000
    best = spent if best is None else min(best, spent)
print(f"{best:.3f}")
PY
)
BRACKWEN_BENCH_PAGE=$work/page.html BRACKWEN_BENCH_UNCLOSED_PAGE=$work/unclosed.html \
  "$build/bin/bench/bench_ui_snapshot" --benchmark_format=json --benchmark_min_time=1 >"$work/bench.json" 2>/dev/null
python3 - "$work/bench.json" "$python_ms" <<'PY'
import json, os, sys
rows = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
python_ms = float(sys.argv[2])
well = rows["BM_PreviewWellFormed"]
unclosed = rows["BM_PreviewUnclosedScripts"]
ok = True
print(f"cores: {os.cpu_count()}")
for label, ours, reference, target in [
    ("8 MiB page vs python3 re", well, python_ms, 1.0),
    ("unclosed scripts vs well-formed", unclosed, well, 2.0),
]:
    ratio = ours / reference
    good = ratio <= target
    ok &= good
    print(f"{label}: {ours:.2f} ms / {reference:.2f} ms = {ratio:.3f} (target <= {target}) "
          f"{'PASS' if good else 'FAIL'}")
sys.exit(0 if ok else 1)
PY
