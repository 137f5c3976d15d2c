#!/usr/bin/env bash
# Two build trees that build the page at the same time (`make run` in one
# terminal, `make test` in another) each embed the page they built: every
# tree builds it into a folder of its own (<tree>/web).
#
# usage: scripts/check-parallel-web-builds.sh [--serve] [tree A] [tree B]
#   Without trees, two fresh trees are configured under a temporary folder
#   (a release and a debug one, as the Makefile does) and removed afterwards.
#   Both trees' pages and asset tables are built at once from nothing, then
#   for each tree: the main script that its index.html loads is in its own
#   page folder, and its asset table lists every file of that folder at its
#   size. With --serve both trees' `brackwen` are built too and each host is
#   started on a virtual display until its page's main script calls the host
#   (so the page it serves loads its main script).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

serve=0
if [ "${1:-}" = "--serve" ]; then serve=1; shift; fi

# One host on the display: started with a home of its own, watched until its
# page calls a command, then ended.
if [ "${1:-}" = "--serve-one" ]; then
  host=$2 log=$3
  home=$(mktemp -d)
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    BRACKWEN_HOME=$home/bw BRACKWEN_STARTUP_TRACE=1 ASAN_OPTIONS=detect_leaks=0 \
    "$host" >"$log" 2>&1 &
  pid=$!
  seen=1
  for _ in $(seq 1 600); do
    if grep -q "startup call " "$log"; then seen=0; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$home"
  exit $seen
fi

work=
cleanup() { [ -n "$work" ] && rm -rf "$work"; }
trap cleanup EXIT

if [ $# -ge 2 ]; then
  trees=("$1" "$2")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/brackwen-parallel-web.XXXXXX")
  trees=("$work/release" "$work/test")
  common=(-G Ninja -DBRACKWEN_TESTS=OFF)
  cmake -S "$here" -B "${trees[0]}" "${common[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  cmake -S "$here" -B "${trees[1]}" "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DBRACKWEN_TEST_HOOKS=ON >/dev/null ||
    exit 1
fi

targets=(brackwen_assets)
[ $serve -eq 1 ] && targets+=(brackwen)

# From nothing: each tree's page and table are built again, both at once.
pids=()
for tree in "${trees[@]}"; do
  rm -rf "$tree/web" "$tree/generated/web_assets.cpp" "$tree/generated/web_assets.bin"
  cmake --build "$tree" -j "${JOBS:-4}" --target "${targets[@]}" >"$tree.build.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL: ${trees[$i]} did not build (see ${trees[$i]}.build.log)"
    tail -20 "${trees[$i]}.build.log"
    status=1
  fi
done
[ $status -eq 0 ] || exit 1

for tree in "${trees[@]}"; do
  page=$tree/web table=$tree/generated/web_assets.cpp
  main=$(grep -o '<script type="module"[^>]* src="[^"]*"' "$page/index.html" | sed 's/.* src="\([^"]*\)"/\1/')
  if [ -z "$main" ] || [ ! -s "$page$main" ]; then
    echo "FAIL: $tree: index.html loads '${main:-no module script}', which its page folder does not hold"
    status=1
    continue
  fi
  # Every file of the page, by path and size, is a row of the tree's table.
  missing=$(comm -23 <(cd "$page" && find . -type f -printf '/%P %s\n' | LC_ALL=C sort) \
    <(sed -n 's/^    {"\(\/[^"]*\)", "[^"]*", [0-9]*u, [0-9]*u, \([0-9]*\)u},$/\1 \2/p' "$table" | LC_ALL=C sort))
  if [ -n "$missing" ]; then
    echo "FAIL: $tree embeds a table that does not match its page:"
    echo "$missing" | head -5
    status=1
  else
    echo "ok: $tree embeds the page it built (main script $main, $(find "$page" -type f | wc -l) files)"
  fi
done

if [ $serve -eq 1 ] && [ $status -eq 0 ]; then
  for tree in "${trees[@]}"; do
    if xvfb-run -a dbus-run-session -- bash "$0" --serve-one "$tree/bin/brackwen" "$tree.serve.log"; then
      echo "ok: $tree/bin/brackwen serves a page whose main script runs"
    else
      echo "FAIL: the page of $tree/bin/brackwen never called the host (see $tree.serve.log)"
      tail -5 "$tree.serve.log"
      status=1
    fi
  done
fi
if [ $status -eq 0 ]; then
  if [ $serve -eq 1 ]; then echo "both trees embed and serve their own page"; else echo "both trees embed their own page"; fi
fi
exit $status
