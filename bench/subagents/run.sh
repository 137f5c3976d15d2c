#!/usr/bin/env bash
# Runs the delegation benchmarks of a release tree: bench/subagents/run.sh [build dir]
set -euo pipefail
build=${1:-build/bench}
exec "$build/bin/bench/subagents_bench" --benchmark_counters_tabular=true
