#!/usr/bin/env bash
# Opens a large text file in the real window (Xvfb, a window manager, a
# private session bus), before and after a change: each side is a build of
# brackwen-open-file-bench (configure with -DCMAKE_BUILD_TYPE=Release
# -DBRACKWEN_BENCH=ON). The sides alternate, each run in a fresh home; the
# figures are medians. The file is plain source-like text, SIZE bytes
# (default 20 MiB, the largest file the editor reads whole; larger files
# open one 1 MiB chunk at a time, in the large-file viewer).
#
# usage: bench/open_large_file/run.sh <before bench program> <after bench program> [runs, default 5]
#   SIZE=N  the file's size in bytes
#   BRACKWEN_OPEN_FILE_SERIES=1  each run's line also holds its PSS series
#     (ms after the click, host, web, other KiB, about every 100 ms; =all:
#     every sample, about every 10 ms)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${BRACKWEN_OPEN_FILE_INSIDE:-}" ]; then
  export BRACKWEN_OPEN_FILE_INSIDE=1
  exec "$here/tests/app/run-gui.sh" "$0" "$@"
fi
before=$(realpath "$1")
after=$(realpath "$2")
runs=${3:-5}
size=${SIZE:-20971520}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ws"
first="// open-file bench: first line"
python3 - "$work/ws/big.txt" "$size" "$first" <<'PY'
import sys
path, size, first = sys.argv[1], int(sys.argv[2]), sys.argv[3]
line = 'static int value_{0} = compute("item {0}", {0} * 3);  // a note\n'
out, n, total = [first + "\n"], 0, len(first) + 1
while total < size:
    text = line.format(n)
    out.append(text)
    total += len(text)
    n += 1
data = "".join(out)[:size]
open(path, "w").write(data)
PY
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
results=$work/results.jsonl
for run in $(seq "$runs"); do
  if [ $((run % 2)) = 1 ]; then order=(before after); else order=(after before); fi
  for side in "${order[@]}"; do
    program=$before
    [ "$side" = after ] && program=$after
    home=$work/home-$side-$run
    mkdir -p "$home"
    line=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
      "$program" "$work/ws" big.txt "$first" 2>>"$work/$side.log" | tail -1)
    echo "{\"side\":\"$side\",\"run\":$run,\"result\":$line}" | tee -a "$results" >&2
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
def med(side, get):
    values = [get(r["result"]) for r in rows if r["side"] == side and "page" in r["result"]]
    return statistics.median(values) if values else None
out = {}
for side in ("before", "after"):
    size = next((r["result"]["file_bytes"] for r in rows), 0)
    out[side] = {
        "runs": sum(1 for r in rows if r["side"] == side and "page" in r["result"]),
        "first_text_painted_ms": med(side, lambda r: r["page"]["painted"]),
        "peak_pss_growth_mib": med(side, lambda r: (r["peak_kib"]["total"] - sum(r["baseline_kib"].values())) / 1024),
        "peak_host_pss_mib": med(side, lambda r: r["peak_kib"]["host"] / 1024),
        "peak_web_pss_mib": med(side, lambda r: r["peak_kib"]["web"] / 1024),
        # Each process's own peak over its baseline (they need not peak together).
        "peak_host_growth_mib": med(side, lambda r: (r["peak_kib"]["host"] - r["baseline_kib"]["host"]) / 1024),
        "peak_web_growth_mib": med(side, lambda r: (r["peak_kib"]["web"] - r["baseline_kib"]["web"]) / 1024),
        "growth_per_file_size": med(side, lambda r: (r["peak_kib"]["total"] - sum(r["baseline_kib"].values())) * 1024 / max(r["file_bytes"], 1)),
        "peak_at_ms": med(side, lambda r: r.get("peak_at_ms", 0)),
    }
    # Where the time goes, ms after the click: the reply's bytes asked for,
    # arrived and parsed (replies over the script size only), the file's
    # text handed to the page without a fetch (its first and last piece),
    # the editor's content in the page, the first line in it.
    for phase in ("fetch_start", "response", "read", "handed", "handed_last", "editor", "shown"):
        value = med(side, lambda r: r["page"].get(phase, -1))
        if value is not None and value >= 0:
            out[side][phase + "_ms"] = value
b, a = out["before"], out["after"]
if b["first_text_painted_ms"] and a["first_text_painted_ms"]:
    out["time_after_over_before"] = round(a["first_text_painted_ms"] / b["first_text_painted_ms"], 3)
print(json.dumps(out, indent=2))
PY
