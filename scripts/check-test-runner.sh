#!/usr/bin/env bash
# Self-test of `make test`'s runner: plants faults in scratch copies and
# checks that scripts/run-tests.sh (the real one, driven through its
# BRACKWEN_* overrides) counts each of them and exits non-zero, while real
# skips stay skips. Fixtures: tests/runner (a CTest project with one test of
# each outcome, a Playwright folder whose tests open no browser). Also checks
# the fuzz scripts' compiler choice (tests/support/fuzz_clang.sh).
# Exits non-zero when any case does not come out as expected.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brackwen-runner-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
bad=0

report() {  # report <ok?> <case> <what happened> [output]
  if [ "$1" = ok ]; then
    echo "ok   $2: $3"
  else
    echo "FAIL $2: $3"
    [ -z "${4:-}" ] || printf '%s\n' "$4" | tail -40 | sed 's/^/     | /'
    bad=1
  fi
}

# runner <case> <expected closing line> <VAR=value>...: runs the runner with
# those overrides; it must close with that line, and exit 0 exactly when the
# line counts no failure.
runner() {
  local name=$1 want=$2 out status last
  shift 2
  out=$(env -u BRACKWEN_TEST_STEPS -u BRACKWEN_CTEST_ARGS -u BRACKWEN_E2E_CONFIG \
    BRACKWEN_TEST_JOBS=4 "$@" bash "$here/scripts/run-tests.sh" 2>&1 </dev/null)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  local ok=ok
  [ "$last" = "$want" ] || ok=no
  case "$want" in
    *" 0 failed"*) [ "$status" -eq 0 ] || ok=no ;;
    *) [ "$status" -ne 0 ] || ok=no ;;
  esac
  report "$ok" "$name" "'$last', exit status $status (want '$want')" "$out"
}

# A folder with the tools a shell script uses, and no C++ compiler.
tools=$scratch/tools-without-clang
mkdir -p "$tools"
for tool in bash sh env cat cp dirname head ls mkdir rm sed tail; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done

# 1. The fuzz scripts: clang++-14 first, an unversioned clang++ otherwise,
# and a failure without either.
fake=$scratch/fake-compilers
mkdir -p "$fake/both" "$fake/plain"
for c in "$fake/both/clang++-14" "$fake/both/clang++" "$fake/plain/clang++"; do
  printf '#!/bin/sh\n' > "$c" && chmod +x "$c"
done
for setup in "both:$fake/both/clang++-14" "plain:$fake/plain/clang++" "none:"; do
  dir=${setup%%:*} want=${setup#*:}
  got=$(PATH=$fake/$dir:$tools bash -c 'source "$1"; fuzz_clang' _ "$here/tests/support/fuzz_clang.sh" 2>/dev/null)
  [ "$got" = "$want" ] && ok=ok || ok=no
  report "$ok" "fuzz compiler with $dir" "chose '${got}' (want '${want}')"
done
for script in tests/manifest/fuzz/run_fuzz.sh tests/protocol/fuzz/run_fuzz.sh \
  tests/agent/provider/fuzz/run_fuzz.sh; do
  out=$(env PATH="$tools" bash "$here/$script" "$here" "$scratch/fuzz" 1 2>&1)
  status=$?
  ok=ok
  [ "$status" -ne 0 ] && [[ "$out" == *"clang++-14 not found"* ]] || ok=no
  report "$ok" "$script without clang" "exit status $status: ${out##*$'\n'}" "$out"
done

# 2. CTest: each fault in a run of its own beside a passing test.
fixture=$scratch/ctest
if cmake -S "$here/tests/runner/ctest-fixture" -B "$fixture" -G Ninja \
  -DBRACKWEN_SOURCE_DIR="$here" -DTOOLS_WITHOUT_CLANG="$tools" >"$scratch/cmake.log" 2>&1; then
  while IFS=';' read -r name tests want; do
    runner "ctest: $name" "$want" BRACKWEN_TEST_STEPS=ctest BRACKWEN_TEST_BUILD="$fixture" \
      BRACKWEN_CTEST_ARGS="-R ^($tests)\$"
  done <<'CASES'
real skips count as skipped;passes|skip_return_code|skip_expression;1 passed, 0 failed, 2 skipped
a failing test;passes|fails;1 passed, 1 failed
an executable that is missing;passes|missing_executable;1 passed, 1 failed
a required file that is missing;passes|missing_required_file;1 passed, 1 failed
a fixture whose set-up failed;failing_setup|needs_setup;0 passed, 2 failed
a fuzz run without its compiler;passes|fuzz_without_compiler;1 passed, 1 failed
no test to run;nothing_matches;0 passed, 1 failed
CASES
else
  report no "ctest fixture" "cmake could not configure it" "$(cat "$scratch/cmake.log")"
fi

# 3. Playwright: a scratch copy of the fixture folder per case, linked to
# the browser tests' packages. The first case runs alone (tests/e2e/run.sh
# installs the packages when they are missing or stale), the faults at once.
e2e_case() {  # e2e_case <case> <expected closing line> <plant command>
  local name=$1 want=$2 dir
  dir=$(mktemp -d "$scratch/e2e.XXXXXX")
  cp -r "$here/tests/runner/e2e/." "$dir"
  ln -s "$here/tests/e2e/node_modules" "$dir/node_modules"
  (cd "$dir" && eval "$3")
  mkdir -p "$dir/build"
  runner "playwright: $name" "$want" BRACKWEN_TEST_BUILD="$dir/build" \
    BRACKWEN_TEST_STEPS=e2e BRACKWEN_E2E_CONFIG="$dir/playwright.config.ts"
}
e2e_case "no fault" "2 passed, 0 failed" ":"
results=$scratch/e2e-results
mkdir -p "$results"
( e2e_case "a global set-up that throws" "0 passed, 2 failed" \
  "echo 'export default async function globalSetup() { throw new Error(\"planted: set-up failed\"); }' > global-setup.ts"
  exit "$bad" ) > "$results/1" &
# Two, to tell counting the report's errors from counting the exit status.
( e2e_case "spec files that fail to load" "1 passed, 2 failed" \
  "for f in broken-1 broken-2; do printf 'import { test } from \"@playwright/test\";\nthrow new Error(\"planted: load failed\");\ntest(\"never\", () => {});\n' > \$f.spec.ts; done"
  exit "$bad" ) > "$results/2" &
( e2e_case "a project whose every test skips" "1 passed, 1 failed, 1 skipped" \
  "printf 'import { test } from \"@playwright/test\";\ntest.skip(\"skipped\", () => {});\n' > passes.spec.ts"
  exit "$bad" ) > "$results/3" &
for job in $(jobs -p); do
  wait "$job" || bad=1
done
cat "$results"/*

echo
if [ "$bad" -eq 0 ]; then
  echo "the runner counted every planted fault"
else
  echo "the runner missed planted faults (FAIL above)"
fi
exit "$bad"
