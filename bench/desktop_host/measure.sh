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
for side in "${sides[@]}"; do
  m=$(printf '%s\n' ${times[$side]} | median)
  echo "{\"side\":\"$side\",\"fcp_median_ms\":$m,\"idle_pss_kb\":${pss[$side]},\"fcp_ms\":\"${times[$side]% }\"}"
done
"$build/bin/brackwen-host-bench" host
"$build/bin/brackwen-host-bench" peer
