#!/usr/bin/env bash
# Runs the PDF export benchmark on a virtual display and prints its JSON line.
# usage: bench/pdf_export/run.sh [build dir, default build/bench] [rounds]
#   (configure it with -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/bench}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache BRACKWEN_HOME=$work/bw
mkdir -p "$work/out"
"$here/tests/app/run-gui.sh" "$build/bin/brackwen-pdf-bench" "$work/out" "${2:-5}"
