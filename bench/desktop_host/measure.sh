#!/usr/bin/env bash
# Inside the virtual display: cold start to first contentful paint (median of
# 10), idle PSS of the program and its WebKit processes 10 s after first
# paint, then round trips and event throughput. The workbench's start-up is
# also compared with the desktop host on the bare React page shell
# (web/bench/foundation-shell, built here with the interface's Vite).
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache BRACKWEN_HOME=$home/bw BRACKWEN_STARTUP_TRACE=1

descendants() {  # every process below $1, at any depth (the sandboxed web
  local child      # processes sit under bwrap, two or three levels down)
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

tree_pss_kb() {  # PSS of a process and all its descendants; lists them on stderr
  local total=0 pid kb
  for pid in $1 $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null)
    echo "  $pid $(cat "/proc/$pid/comm" 2>/dev/null) ${kb:-0} kB" >&2
    total=$((total + ${kb:-0}))
  done
  echo $total
}

one_start() {  # one_start <log> <command...>: sets $fcp (ms) and $started (pid)
  local log=$1; shift
  "$@" 2>"$log" >/dev/null &
  started=$!
  for _ in $(seq 600); do grep -q "first contentful paint" "$log" && break; sleep 0.05; done
  fcp=$(grep -o 'first contentful paint after [0-9.]*' "$log" | head -1 | awk '{print $5}')
}

median() { sort -n | sed -n 5,6p | awk '{s+=$1} END {printf "%.1f", s/NR}'; }

shell_dir=$build/foundation-shell
(cd "$here/web" && npx --no-install vite build --config bench/foundation-shell/vite.config.ts \
  --outDir "$shell_dir" --logLevel error) || exit 1

# The three sides take turns, so that a change in the machine's load falls on
# all of them alike.
sides=(host foundation-shell peer)
commands=("$build/bin/brackwen"
  "$build/bin/brackwen-host-bench foundation-startup $shell_dir"
  "$build/bin/brackwen-host-bench peer-startup")
declare -A times pss
for run in $(seq 10); do
  for i in 0 1 2; do
    # shellcheck disable=SC2086
    one_start "$home/trace.log" ${commands[$i]}
    times[${sides[$i]}]+="${fcp:-NaN} "
    if [ "$run" = 10 ]; then
      sleep 10
      echo "processes of ${sides[$i]}, 10 s after first paint:" >&2
      pss[${sides[$i]}]=$(tree_pss_kb $started)
    fi
    kill $started; wait $started 2>/dev/null
  done
done
results=$home/results.jsonl
for side in "${sides[@]}"; do
  m=$(printf '%s\n' ${times[$side]} | median)
  echo "{\"side\":\"$side\",\"fcp_median_ms\":$m,\"idle_pss_kb\":${pss[$side]},\"fcp_ms\":\"${times[$side]% }\"}"
done | tee "$results"
# Round trips and events: the sides take turns too, three rounds each, and
# every figure is the median of its side's rounds, so that a burst of load
# on the machine during one side's run does not decide the comparison.
for run in 1 2 3; do
  "$build/bin/brackwen-host-bench" host | tee -a "$results"
  "$build/bin/brackwen-host-bench" peer | tee -a "$results"
done

# Each figure against the peer's, with its bound.
python3 - "$results" <<'PY'
import json, statistics, sys
start, rounds = {}, {"host": [], "peer": []}
for line in open(sys.argv[1]):
    row = json.loads(line)
    if "result" in row:
        rounds[row["side"]].append(row["result"])
    else:
        start[row["side"]] = row

def median_of(results):
    """Each figure's median over the rounds; the order check must hold in all of them."""
    out = {"events_per_s": statistics.median(r["events_per_s"] for r in results),
           "events_in_order": all(r["events_in_order"] for r in results)}
    for key in ("echo", "mib"):
        out[f"{key}_backend_clock"] = {p: statistics.median(r[f"{key}_backend_clock"][p] for r in results)
                                       for p in ("p50_ms", "p99_ms")}
        for p in ("p50", "p99"):
            out[f"{key}_{p}_ms"] = statistics.median(r[f"{key}_{p}_ms"] for r in results)
    return out

host, peer = median_of(rounds["host"]), median_of(rounds["peer"])
print(f"round trips and events: median of {len(rounds['host'])} rounds per side")
rows = [
    ("first contentful paint, median ms", start["host"]["fcp_median_ms"], start["peer"]["fcp_median_ms"], 1.5),
    ("idle PSS, kB", start["host"]["idle_pss_kb"], start["peer"]["idle_pss_kb"], 1.3),
]
for name, key in (("cheap command", "echo"), ("1 MiB reply", "mib")):
    for p in ("p50", "p99"):
        rows.append((f"{name} {p} ms (backend clock)", host[f"{key}_backend_clock"][f"{p}_ms"],
                     peer[f"{key}_backend_clock"][f"{p}_ms"], 1.5))
        rows.append((f"{name} {p} ms (page clock)", host[f"{key}_{p}_ms"], peer[f"{key}_{p}_ms"], 1.5))
ok = True
for name, ours, theirs, bound in rows:
    ratio = ours / theirs if theirs else (1.0 if ours == theirs else float("inf"))
    good = ratio <= bound or ours == theirs
    ok &= good
    print(f"{name:42} {ours:10.2f} {theirs:10.2f}  {ratio:5.2f}x (<= {bound})  {'PASS' if good else 'FAIL'}")
rate = host["events_per_s"] / peer["events_per_s"]
in_order = host["events_in_order"] and peer["events_in_order"]
ok &= rate >= 1.0 and in_order
print(f"{'200-byte events per s':42} {host['events_per_s']:10.0f} {peer['events_per_s']:10.0f}  {rate:5.2f}x (>= 1.0)  "
      f"{'PASS' if rate >= 1.0 and in_order else 'FAIL'}{'' if in_order else ' (reordered)'}")
print(f"workbench shell first paint against the desktop host on the bare page shell: "
      f"{start['host']['fcp_median_ms']:.1f} / {start['foundation-shell']['fcp_median_ms']:.1f} ms")
sys.exit(0 if ok else 1)
PY
