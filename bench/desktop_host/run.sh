#!/usr/bin/env bash
# Runs the desktop host benchmark against the bare peer on a virtual display.
# usage: bench/desktop_host/run.sh [build dir, default build/bench]
#   (configure it with -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/bench}" && pwd)
exec "$here/tests/app/run-gui.sh" bash "$here/bench/desktop_host/measure.sh" "$build"
