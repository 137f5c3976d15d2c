#!/usr/bin/env bash
# Times the file tree and text file commands against the system's tools on
# the same trees in the same run (medians of hyperfine with warm-up runs):
#   list_dir of 10,000 files and 1,000 folders          vs ls -l    (target <= 2x)
#   copy_path of a tree of 5,000 files                  vs cp -r    (target <= 1.5x)
#   delete_path of the same tree                        vs rm -rf   (target <= 1.5x)
#   open_file of a 20 MiB GBK file                      vs iconv -f GB18030 -t UTF-8 (target <= 2x)
# Usage: bench/file_tree/run.sh   (needs hyperfine; builds build/bench in
# Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v hyperfine >/dev/null || { echo "file_tree: hyperfine is missing (run scripts/install-deps.sh)" >&2; exit 1; }

build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-files-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-files-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
flat = os.path.join(work, "flat")
os.makedirs(flat)
for i in range(1000):
    d = os.path.join(flat, f"Folder{i:04d}")
    os.mkdir(d)
    if i % 2:
        open(os.path.join(d, "x.txt"), "w").close()
for i in range(10000):
    with open(os.path.join(flat, f"file{i:05d}.txt"), "w") as f:
        f.write("x")
tree = os.path.join(work, "tree")
for i in range(5000):
    d = os.path.join(tree, f"d{i // 100:02d}", f"s{i // 10 % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.c"), "w") as f:
        f.write("int value%d = %d;\n" % (i, i) * 40)
text = ("中文编辑器的大文件测试，" * 4 + "abc 123\n").encode("gbk")
with open(os.path.join(work, "big.txt"), "wb") as f:
    f.write(text * (20000000 // len(text)))
PY
j() { python3 -c 'import json, sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' "$@"; }
q() { printf '%q ' "$@"; }

cd "$work"
# Other work on the machine skews the medians; the load is printed with them.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 2 --runs 10 --export-json "$work/list.json" \
  -n list_dir "$(q "$driver" list_dir "$(j path "$work/flat")")" \
  -n ls "$(q ls -l "$work/flat")" >/dev/null
hyperfine --warmup 1 --runs 8 --export-json "$work/copy.json" \
  --prepare "rm -rf $(q "$work/tree-copy")" \
  -n copy_path "$(q "$driver" copy_path "$(j path "$work/tree")")" \
  -n cp "$(q cp -r "$work/tree" "$work/tree-copy")" >/dev/null
hyperfine --warmup 1 --runs 8 --export-json "$work/delete.json" \
  --prepare "rm -rf $(q "$work/victim") && cp -r $(q "$work/tree" "$work/victim")" \
  -n delete_path "$(q "$driver" delete_path "$(j path "$work/victim")")" \
  -n rm "$(q rm -rf "$work/victim")" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$work/open.json" \
  -n open_file "$(q "$driver" open_file "$(j path "$work/big.txt")")" \
  -n iconv "$(q iconv -f GB18030 -t UTF-8 -o /dev/null "$work/big.txt")" >/dev/null

python3 "$here/bench/ratios.py" '[
  ["list_dir 10,000 files + 1,000 folders / ls -l", "list_dir", "ls", 2.0],
  ["copy_path 5,000 files / cp -r", "copy_path", "cp", 1.5],
  ["delete_path 5,000 files / rm -rf", "delete_path", "rm", 1.5],
  ["open_file 20 MiB GBK / iconv", "open_file", "iconv", 2.0]
]' "$work/list.json" "$work/copy.json" "$work/delete.json" "$work/open.json"
