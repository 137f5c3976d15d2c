#!/usr/bin/env bash
# Inside the virtual display: cold start to first contentful paint (median of
# 10), idle PSS of the program and its WebKit processes 10 s after first
# paint, then round trips and event throughput.
set -uo pipefail
build=$1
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

startup() {  # startup <label> <command...>: prints median ms and idle PSS
  local label=$1; shift
  local times=() pss=0
  for run in $(seq 10); do
    local log=$home/trace.log
    "$@" 2>"$log" >/dev/null &
    local pid=$!
    for _ in $(seq 300); do grep -q "first contentful paint" "$log" && break; sleep 0.05; done
    times+=("$(grep -o 'first contentful paint after [0-9.]*' "$log" | head -1 | awk '{print $5}')")
    if [ "$run" = 10 ]; then sleep 10; pss=$(tree_pss_kb $pid); fi
    kill $pid; wait $pid 2>/dev/null
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5,6p | awk '{s+=$1} END {printf "%.1f", s/NR}')
  echo "{\"side\":\"$label\",\"fcp_median_ms\":$median,\"idle_pss_kb\":$pss}"
}

startup host "$build/bin/brackwen"
startup peer "$build/bin/brackwen-host-bench" peer-startup
"$build/bin/brackwen-host-bench" host
"$build/bin/brackwen-host-bench" peer
