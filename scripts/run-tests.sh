#!/usr/bin/env bash
# Runs every suite against the test build and totals them in one closing line
# "N passed, N failed". Order: clang syntax check, C++ tests (CTest), web lint,
# the interface's layering check, Vitest, browser tests.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWEN_TEST_BUILD:-$here/build/test}
reports=$build/reports
mkdir -p "$reports"
jobs=${BRACKWEN_TEST_JOBS:-$(nproc)}

passed=0
failed=0
skipped=0

add_counts() {  # add_counts "P F S"
  read -r p f s <<<"$1"
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
}

# 1. Second compiler: every C++ source of the build compiles with clang 14 too;
# one check.
if BRACKWEN_TEST_JOBS=$jobs bash "$here/scripts/clang-syntax-check.sh" "$build"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# 2. C++ tests.
rm -f "$reports/ctest.xml"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error \
  --output-junit "$reports/ctest.xml"
ctest_rc=$?
if [ -f "$reports/ctest.xml" ]; then
  add_counts "$(python3 - "$reports/ctest.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
p = f = s = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status", "")
    if status == "run":
        p += 1
    elif status in ("notrun", "disabled", "skipped") or case.find("skipped") is not None:
        s += 1
    else:
        f += 1
print(p, f, s)
PY
)"
elif [ $ctest_rc -ne 0 ]; then
  failed=$((failed + 1))
fi

# 3. Web lint: one check.
if (cd "$here/web" && npx --no-install eslint .); then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# 3b. The interface's layers (docs/ARCHITECTURE.md, "Interface layers"): one check.
if (cd "$here/web" && node scripts/check-layers.mjs); then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# 4. Vitest.
rm -f "$reports/vitest.json"
(cd "$here/web" && npx --no-install vitest run --reporter=default --reporter=json \
  --outputFile.json="$reports/vitest.json")
vitest_rc=$?
if [ -f "$reports/vitest.json" ]; then
  vitest_counts="$(node -e '
    const r = require(process.argv[1]);
    console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites || 0), r.numPendingTests + r.numTodoTests);
  ' "$reports/vitest.json")"
  add_counts "$vitest_counts"
  # Vitest also fails a run on errors no test owns (an unhandled rejection
  # after a test ended); the report counts none of those.
  if [ $vitest_rc -ne 0 ] && [ "$(echo "$vitest_counts" | awk '{print $2}')" = "0" ]; then
    echo "vitest exited with $vitest_rc: see the failures or unhandled errors above"
    failed=$((failed + 1))
  fi
elif [ $vitest_rc -ne 0 ]; then
  failed=$((failed + 1))
fi

# 5. Browser tests, once they exist.
if [ -x "$here/tests/e2e/run.sh" ]; then
  if bash "$here/tests/e2e/run.sh" "$build" "$reports/e2e.counts"; then :; fi
  if [ -f "$reports/e2e.counts" ]; then
    add_counts "$(cat "$reports/e2e.counts")"
  else
    failed=$((failed + 1))
  fi
fi

echo
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
