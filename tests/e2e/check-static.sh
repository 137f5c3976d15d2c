#!/usr/bin/env bash
# The browser tests are code too: type-checks them (tsc against
# tsconfig.json) and lints them with the type-aware rule that refuses a
# promise nobody awaits (eslint.config.js). Exits non-zero on any finding.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/ensure-deps.sh" || { echo "check-static: installing the browser tests' packages failed" >&2; exit 1; }
cd "$here"

# Both read the whole program; side by side they take the time of one.
tsc_out=$(mktemp)
npx --no-install tsc --noEmit -p tsconfig.json > "$tsc_out" 2>&1 &
tsc_pid=$!
npx --no-install eslint --max-warnings 0 --no-warn-ignored .
lint_rc=$?
wait "$tsc_pid"
tsc_rc=$?
cat "$tsc_out"
rm -f "$tsc_out"

[ "$tsc_rc" -eq 0 ] && echo "check-static: tsc found no type error" || echo "check-static: tsc failed ($tsc_rc)" >&2
[ "$lint_rc" -eq 0 ] && echo "check-static: eslint found no floating promise" || echo "check-static: eslint failed ($lint_rc)" >&2
[ "$tsc_rc" -eq 0 ] && [ "$lint_rc" -eq 0 ]
