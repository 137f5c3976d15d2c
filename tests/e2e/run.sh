#!/usr/bin/env bash
# Browser tests: Playwright with Debian's Chromium against brackwen-test-host.
# usage: run.sh <build dir> <counts file>; writes "passed failed skipped" and
# exits non-zero when anything failed or could not run.
# BRACKWEN_E2E_CONFIG names another Playwright configuration (the runner's
# self-test plants faults in a scratch one).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
counts=$2
build=$(cd "$1" && pwd) || { echo "0 1 0" > "$counts"; exit 1; }
mkdir -p "$build/reports"
cd "$here" || exit 1
config=${BRACKWEN_E2E_CONFIG:-$here/playwright.config.ts}

bash "$here/ensure-deps.sh" || { echo "0 1 0" > "$counts"; exit 1; }

# The main project on both workers, then the tests that must have the
# machine to themselves (see playwright.config.ts), one at a time. Each
# project must run a test: errors outside the tests (a global set-up that
# threw, a spec file that failed to load) leave its stats at zero.
: > "$counts.parts"
run_project() {  # run_project <project> [playwright options]
  local name=$1
  shift
  local report=$build/reports/e2e-$name.json
  rm -f "$report"
  BRACKWEN_TEST_BUILD=$build PLAYWRIGHT_JSON_OUTPUT_NAME=$report \
    npx --no-install playwright test --config="$config" --project="$name" "$@" --reporter=list,json \
    --output "$build/reports/e2e-results-$name"
  local status=$?
  python3 "$here/../../scripts/test-counts.py" playwright "$report" "$status" >> "$counts.parts" ||
    echo "0 1 0" >> "$counts.parts"
}
run_project main
run_project alone --workers=1
awk '{ p += $1; f += $2; s += $3 } END { print p, f, s }' "$counts.parts" > "$counts"
rm -f "$counts.parts"
read -r _ failures _ < "$counts"
[ "$failures" -eq 0 ]
