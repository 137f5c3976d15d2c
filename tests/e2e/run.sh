#!/usr/bin/env bash
# Browser tests: Playwright with Debian's Chromium against brackwen-test-host.
# usage: run.sh <build dir> <counts file>; writes "passed failed skipped".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
counts=$2
mkdir -p "$build/reports"
cd "$here"

lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.brackwen-lock.sha256 2>/dev/null)" != "$lock_sum" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error || { echo "0 1 0" > "$counts"; exit 1; }
  echo "$lock_sum" > node_modules/.brackwen-lock.sha256
fi

report=$build/reports/e2e.json
rm -f "$report"
BRACKWEN_TEST_BUILD=$build PLAYWRIGHT_JSON_OUTPUT_NAME=$report \
  npx --no-install playwright test --reporter=list,json --output "$build/reports/e2e-results"
rc=$?
if [ -f "$report" ]; then
  node -e '
    const s = require(process.argv[1]).stats || {};
    console.log((s.expected || 0) + (s.flaky || 0), s.unexpected || 0, s.skipped || 0);
  ' "$report" > "$counts"
else
  echo "0 1 0" > "$counts"
fi
exit $rc
