#!/usr/bin/env bash
# Browser tests: Playwright with Debian's Chromium against brackwen-test-host.
# usage: run.sh <build dir> <counts file>; writes "passed failed skipped".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
counts=$2
mkdir -p "$build/reports"
cd "$here"

bash ensure-deps.sh || { echo "0 1 0" > "$counts"; exit 1; }

# The main project on both workers, then the tests that must have the
# machine to themselves (see playwright.config.ts), one at a time.
: > "$counts.parts"
rc=0
run_project() {  # run_project <project> [playwright options]
  local name=$1
  shift
  local report=$build/reports/e2e-$name.json
  rm -f "$report"
  BRACKWEN_TEST_BUILD=$build PLAYWRIGHT_JSON_OUTPUT_NAME=$report \
    npx --no-install playwright test --project="$name" "$@" --reporter=list,json \
    --output "$build/reports/e2e-results-$name" || rc=1
  if [ -f "$report" ]; then
    node -e '
      const s = require(process.argv[1]).stats || {};
      console.log((s.expected || 0) + (s.flaky || 0), s.unexpected || 0, s.skipped || 0);
    ' "$report" >> "$counts.parts"
  else
    echo "0 1 0" >> "$counts.parts"
  fi
}
run_project main
run_project alone --workers=1
awk '{ p += $1; f += $2; s += $3 } END { print p, f, s }' "$counts.parts" > "$counts"
rm -f "$counts.parts"
exit $rc
