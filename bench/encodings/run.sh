#!/usr/bin/env bash
# Builds the encoding benchmark (release, no sanitizers) and compares the GBK
# codec with glibc iconv on 20 MiB (target: at least 0.5 times its
# throughput) and strict UTF-8 validation with iconv UTF-8 to UTF-8 (target:
# at least 1 times).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target bench_encodings >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/bench/bench_encodings" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
rate = {b["run_name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for what, target in (("GbkDecode", 0.5), ("GbkEncode", 0.5), ("Utf8Validate", 1.0)):
    ours, theirs = rate[f"BM_{what}_Brackwen"], rate[f"BM_{what}_Iconv"]
    ratio = ours / theirs
    print(f"{what}: {ours / 2**20:.0f} MiB/s against iconv {theirs / 2**20:.0f} MiB/s, "
          f"ratio {ratio:.2f} (target >= {target}): {'ok' if ratio >= target else 'UNDER'}")
PY
