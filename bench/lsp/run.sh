#!/usr/bin/env bash
# Code navigation against its peers, in a Release build:
#  - lsp_diagnostics on a generated 3,004-line C file: at most 1.2x
#    `clangd --check=F --check-lines=1` and at most 0.2x `clangd --check=F`;
#  - the text fallback's search for an absent identifier over /usr/include:
#    at most 1.5x `rg -j1 -uu -w -F` skipping the same four folder names;
#  - p50 and p99 of lsp_goto_definition with 30 unresolvable system includes
#    in a generated 20,000-file workspace (it runs on the event loop).
# Usage: bench/lsp/run.sh [build dir]   (default: builds build/bench in Release)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/bench}")
if [ $# -eq 0 ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF >/dev/null
fi
cmake --build "$build" --target bench_lsp -j "${JOBS:-2}" >/dev/null
bench=$build/bin/bench/bench_lsp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
# 3,004 lines: three of includes, 1,000 small functions of three lines, one
# error (clangd exits with 3, so the runs ignore exit codes).
with open(os.path.join(work, "big.c"), "w") as f:
    f.write("#include <stddef.h>\n#include <string.h>\n\n")
    for i in range(1000):
        f.write(f"static int fn_{i}(int a) {{\n  return a * {i} + (int)strlen(\"x\");\n}}\n")
    f.write("int broken = undeclared_name;\n")
# 20,000 files in 200 folders, and a document that includes 30 system
# headers the workspace does not hold, then calls a function it defines.
ws = os.path.join(work, "ws")
for d in range(200):
    os.makedirs(os.path.join(ws, f"mod{d}"))
    for i in range(100):
        with open(os.path.join(ws, f"mod{d}", f"f{i}.c"), "w") as f:
            f.write(f"int value_{d}_{i}(void) {{ return {i}; }}\n")
with open(os.path.join(ws, "main.c"), "w") as f:
    for i in range(30):
        f.write(f"#include <sys/missing_{i}.h>\n")
    f.write("int result = bench_target();\n")
with open(os.path.join(ws, "mod0", "target.c"), "w") as f:
    f.write("int bench_target(void) {\n  return 0;\n}\n")
PY

hyperfine -N -i --warmup 1 --runs 3 --export-json "$work/diag.json" \
  "$bench diagnostics $work/big.c" \
  "clangd --check=$work/big.c --check-lines=1" \
  "clangd --check=$work/big.c" >/dev/null 2>&1
hyperfine -N -i --warmup 1 --runs 5 --export-json "$work/search.json" \
  "$bench text-search /usr/include brackwen_absent_identifier" \
  "rg -j1 -uu -w -F -g !node_modules -g !target -g !.git -g !dist brackwen_absent_identifier /usr/include" \
  >/dev/null 2>&1 || true
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
def means(name):
    return [r["mean"] for r in json.load(open(os.path.join(work, name)))["results"]]
ours, lines1, full = means("diag.json")
print(f"lsp_diagnostics {ours:.2f} s; clangd --check-lines=1 {lines1:.2f} s (x{ours / lines1:.2f}, target <= 1.2); "
      f"clangd --check {full:.2f} s (x{ours / full:.2f}, target <= 0.2)")
search, rg = means("search.json")
print(f"text_symbol_search /usr/include {search * 1000:.0f} ms; rg -j1 {rg * 1000:.0f} ms "
      f"(x{search / rg:.2f}, target <= 1.5)")
PY
"$bench" goto-percentiles "$work/ws" "$work/ws/main.c" 50
