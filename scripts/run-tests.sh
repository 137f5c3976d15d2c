#!/usr/bin/env bash
# Runs every suite against the test build and totals them in one closing line
# "N passed, N failed" (", N skipped" when some were). Order: clang syntax
# check, C++ tests (CTest), web lint, the interface's layering check, Vitest,
# the browser tests' type check and lint, browser tests.
#
# A suite that could not run counts as failed, never as passed or skipped;
# scripts/test-counts.py reads the CTest and Playwright reports.
#
# Overrides (scripts/check-test-runner.sh drives the counting with them):
#   BRACKWEN_TEST_BUILD  the build to test (default build/test)
#   BRACKWEN_TEST_STEPS  the steps to run, of: clang ctest eslint layers
#                        vitest e2e-static e2e (default all, in that order)
#   BRACKWEN_CTEST_ARGS  more arguments for ctest, e.g. "-R ^foo"
#   BRACKWEN_E2E_CONFIG  another Playwright configuration for tests/e2e/run.sh
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWEN_TEST_BUILD:-$here/build/test}
reports=$build/reports
mkdir -p "$reports"
jobs=${BRACKWEN_TEST_JOBS:-$(nproc)}
all_steps="clang ctest eslint layers vitest e2e-static e2e"
steps=${BRACKWEN_TEST_STEPS:-$all_steps}
for step in $steps; do
  case " $all_steps " in
    *" $step "*) ;;
    *) echo "run-tests.sh: unknown step '$step' (steps: $all_steps)" >&2; exit 2 ;;
  esac
done
runs() { case " $steps " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

passed=0
failed=0
skipped=0

# add_counts <step> <exit status> "P F S": a non-zero exit status that no
# counted failure explains is one failure more.
add_counts() {
  local p f s
  read -r p f s <<<"$3"
  if ! [[ "$p" =~ ^[0-9]+$ && "$f" =~ ^[0-9]+$ && "$s" =~ ^[0-9]+$ ]]; then
    echo "$1: unreadable counts '$3': counted as failed"
    p=0 f=1 s=0
  elif [ "$2" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "$1 exited with status $2 and no failure counted: counted as failed"
    f=1
  fi
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
}

# check <command...>: one check, passed or failed.
check() {
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

in_dir() {  # in_dir <folder> <command...>
  (cd "$1" && shift && "$@")
}

# 1. Second compiler: every C++ source of the build compiles with clang 14 too;
# one check.
if runs clang; then
  check env BRACKWEN_TEST_JOBS="$jobs" bash "$here/scripts/clang-syntax-check.sh" "$build"
fi

# 2. C++ tests. CTest reports a test it could not run as "notrun", as it
# does a skip; test-counts.py tells them apart.
if runs ctest; then
  rm -f "$reports/ctest.xml"
  # shellcheck disable=SC2086 # the extra arguments are words
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error \
    --output-junit "$reports/ctest.xml" ${BRACKWEN_CTEST_ARGS:-}
  ctest_rc=$?
  add_counts ctest 0 "$(python3 "$here/scripts/test-counts.py" ctest "$reports/ctest.xml" "$ctest_rc")"
fi

# 3. Web lint: one check.
if runs eslint; then
  check in_dir "$here/web" npx --no-install eslint .
fi

# 3b. The interface's layers (docs/ARCHITECTURE.md, "Interface layers"): one check.
if runs layers; then
  check in_dir "$here/web" node scripts/check-layers.mjs
fi

# 4. Vitest.
if runs vitest; then
  rm -f "$reports/vitest.json"
  (cd "$here/web" && npx --no-install vitest run --reporter=default --reporter=json \
    --outputFile.json="$reports/vitest.json")
  vitest_rc=$?
  # Vitest also fails a run on errors no test owns (an unhandled rejection
  # after a test ended); the report counts none of those.
  if [ -f "$reports/vitest.json" ]; then
    add_counts vitest "$vitest_rc" "$(node -e '
      const r = require(process.argv[1]);
      console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites || 0), r.numPendingTests + r.numTodoTests);
    ' "$reports/vitest.json")"
  else
    echo "vitest wrote no report: counted as failed"
    failed=$((failed + 1))
  fi
fi

# 5. The browser tests' type check and lint: one check, run when the script
# is there (it is not counted at all otherwise).
if runs e2e-static; then
  if [ -f "$here/tests/e2e/check-static.sh" ]; then
    check bash "$here/tests/e2e/check-static.sh"
  else
    echo "tests/e2e/check-static.sh not found: browser tests' static check not run"
  fi
fi

# 6. Browser tests.
if runs e2e; then
  rm -f "$reports/e2e.counts"
  bash "$here/tests/e2e/run.sh" "$build" "$reports/e2e.counts"
  e2e_rc=$?
  if [ -f "$reports/e2e.counts" ]; then
    add_counts "browser tests" "$e2e_rc" "$(cat "$reports/e2e.counts")"
  else
    echo "tests/e2e/run.sh wrote no counts: counted as failed"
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
