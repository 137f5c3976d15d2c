#!/bin/sh
# Rewrites tests/fixtures/qt_cmake/examples-inspection.txt from an inspection
# of a fresh copy of Debian's Qt examples, then shows what changed. Review the
# diff before committing it: every line is a target or a warning the
# conversion would report for that tree.
# Usage: tests/core/qt_cmake/regenerate-examples-golden.sh [build dir]
set -eu
repo=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$repo/build/dev}
ninja -C "$build" core_qt_cmake
BRACKWEN_UPDATE_GOLDEN=1 "$build/bin/tests/core_qt_cmake" \
  --gtest_filter=QmakeCorpus.WholeExamplesTreeMatchesTheGolden
git -C "$repo" status --short -- tests/fixtures/qt_cmake/examples-inspection.txt
git -C "$repo" diff --stat -- tests/fixtures/qt_cmake/examples-inspection.txt
