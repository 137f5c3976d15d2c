#!/usr/bin/env bash
# Editor context against huge references, side by side with what a user
# would otherwise run to look at them:
#   a folder reference of 200,000 files vs one of 100 files (target <= 3x),
#     beside `find DIR | head -n 81` on the large folder;
#   a 1 GiB file reference: peak memory growth (target < 64 MiB),
#     beside `head -c 48000` on the same file.
# Usage: bench/editor_context/run.sh [scratch folder]  (Release build in build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target bench_editor_context >/dev/null
scratch=${1:-$(mktemp -d)}
[ -n "${1:-}" ] || trap 'rm -rf "$scratch"' EXIT
bench="$build/bin/bench/bench_editor_context"
"$bench" "$scratch" folders
start=$(date +%s%N)
{ find "$scratch/large" || true; } | head -n 81 >/dev/null
echo "find | head -n 81 on the large folder: $(( ($(date +%s%N) - start) / 1000 )) us"
if [ ! -f "$scratch/big.txt" ]; then
  python3 - "$scratch/big.txt" <<'PY'
import sys
line = ("Some text with accents é and 中文 in it, line after line.\n" * 1024).encode()
with open(sys.argv[1], "wb") as f:
    left = 1 << 30
    while left >= len(line):
        f.write(line)
        left -= len(line)
    f.write(b"x" * left)
PY
fi
"$bench" "$scratch" file
/usr/bin/time -f "head -c 48000 on the 1 GiB file: max RSS %M KiB, %e s" head -c 48000 "$scratch/big.txt" >/dev/null
