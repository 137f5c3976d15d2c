#!/usr/bin/env bash
# Times the workspace search tools against the tools a user would otherwise
# run on the same tree in the same run (medians of runs that alternate
# between the commands, after warm-up rounds). At equal threads, search_text with its default pool (one searcher
# per core) against rg with N = nproc threads:
#   search_text literal, absent, case-sensitive     vs rg -F -j N     (target <= 1.0x)
#   search_text literal, absent, case-insensitive   vs rg -F -i -j N  (target <= 1.0x)
#   search_text regex \bfoo_[a-z]+_bar\(, absent    vs rg -j N        (target <= 1.2x)
#   search_text common word, default cap            vs its full scan  (target <= 5%)
# Single-threaded (one searcher, rg -j1):
#   search_text literal, absent, case-sensitive     vs rg -F          (target <= 1.5x)
#   search_text literal, absent, case-insensitive   vs rg -i -F       (target <= 1.5x)
#   search_text regex \bfoo_[a-z]+_bar\(, absent    vs rg             (target <= 1.5x)
#   search_text common word, default cap            vs its full scan  (target <= 5%)
#   find_files glob matching nothing                vs fdfind -g      (target <= 1.5x)
#   find_files default glob, maxResults 100         vs fdfind --max-results 100 (target <= 1.5x)
#   (a+)+$ on one line of 10^4, 10^5, 10^6 chars: growth at most 15x per 10x
# The tree is a copy of /usr/include and /usr/src/linux-headers-*-common;
# with --large the kernel source of linux-source-6.1 is added. With --docs
# the tree is one of larger text files instead: installed documentation,
# Python libraries and headers (about 900 MiB in all), text files only, each
# content once, with no links and no hidden or skipped names.
# With --editor the editor's search_text command is timed instead:
#   a case-insensitive full scan for an absent text   vs rg -j1 -uu -i -F (target <= 1.5x)
#   a common word with the limit 200                  vs that full scan   (target <= 5%)
#   (both with the default pool; the single-threaded scan is shown beside them)
#   The driver started on an empty folder is timed as well: the fixed cost of
#   a process (exec, loader, start-up) that both rows pay, shown with
#   /bin/true and with the common-word row taken beyond it.
# Usage: bench/search_vs_rg.sh [--large | --docs] [--editor] [--runs N]
#                               [--tree DIR] [--against DRIVER] [--pool-only]
# (needs ripgrep, fd-find, hyperfine, linux-headers-amd64, and for --large
# linux-source-6.1; builds build/bench in Release first). --runs sets the
# timed runs of each command (default 10). --tree keeps the tree in DIR and
# uses it as it is on later runs (made when DIR does not exist yet; one DIR
# per kind of tree). --against times a second brackwen-search-bench (another
# build, such as the main branch's) in the same rounds on the pool rows and
# prints its rows beside ours. --pool-only times the pool rows alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
large=0
docs=0
editor=0
runs=10
kept=""
against=""
pool_only=0
usage="usage: bench/search_vs_rg.sh [--large | --docs] [--editor] [--runs N] [--tree DIR] [--against DRIVER] [--pool-only]"
while [ $# -gt 0 ]; do
  case $1 in
    --large) large=1 ;;
    --docs) docs=1 ;;
    --editor) editor=1 ;;
    --runs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; runs=$2; shift ;;
    --tree) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; kept=$2; shift ;;
    --against) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; against=$(realpath "$2"); shift ;;
    --pool-only) pool_only=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ "$large" = 0 ] || [ "$docs" = 0 ] || { echo "$usage" >&2; exit 2; }
[ -z "$against" ] || [ -x "$against" ] || { echo "search_vs_rg: $against is not a program" >&2; exit 2; }
for tool in rg fdfind hyperfine; do
  command -v "$tool" >/dev/null || { echo "search_vs_rg: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-search-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-search-bench
if [ "$editor" = 1 ]; then
  # The editor's search alone, without the libraries of the other commands.
  cmake --build "$build" --target brackwen-text-search-bench -j "${JOBS:-3}" >/dev/null
  search_driver=$build/bin/bench/brackwen-text-search-bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
made=1
if [ -n "$kept" ]; then
  tree=$(realpath -m "$kept")
  # A tree left whole by an earlier run is used as it is.
  if [ -f "$tree.done" ]; then
    [ "$(cat "$tree.done")" = "large=$large docs=$docs" ] ||
      { echo "search_vs_rg: $tree holds another kind of tree ($(cat "$tree.done"))" >&2; exit 2; }
    made=0
  else
    rm -rf "$tree"
  fi
fi
mkdir -p "$tree"
if [ "$made" = 0 ]; then
  echo "tree: $tree as made before ($(cat "$tree.done"))"
elif [ "$docs" = 1 ]; then
  # Text of every kind a user keeps beside code, in the order given until
  # the budget is spent; a file whose bytes are not UTF-8 or hold a zero byte
  # (compressed pages, compiled Python) is left out, and so is a second copy
  # of a content.
  python3 - "$tree" 900 /usr/share/doc /usr/lib/python3 /usr/lib/python3.* /usr/include \
    /usr/lib/google-cloud-sdk /usr/share /usr/lib/llvm-* <<'PY'
import hashlib, os, stat, sys
dest, budget, roots = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3:]
skipped = {"node_modules", "target", ".git", "dist"}
seen, files, total = set(), 0, 0
for root in roots:
    if not os.path.isdir(root) or os.path.islink(root):
        continue
    top = os.path.join(dest, root.strip("/").replace("/", "-"))
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in skipped
                         and not os.path.islink(os.path.join(folder, d)))
        for name in sorted(names):
            if name.startswith(".") or name in skipped:
                continue
            source = os.path.join(folder, name)
            st = os.lstat(source)
            if not stat.S_ISREG(st.st_mode) or st.st_size == 0 or st.st_size > 16 << 20:
                continue
            if total + st.st_size > budget:
                continue
            try:
                with open(source, "rb") as f:
                    data = f.read()
                data.decode("utf-8")
            except (OSError, UnicodeDecodeError):
                continue
            digest = hashlib.sha1(data).digest()
            if b"\0" in data or digest in seen:
                continue
            seen.add(digest)
            target = os.path.join(top, os.path.relpath(source, root))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            files += 1
            total += len(data)
print(f"docs tree: {files} files, {total / 1e6:.0f} MB, {total / max(files, 1) / 1e3:.1f} KB a file")
PY
else
  cp -a /usr/include "$tree/include"
  for headers in /usr/src/linux-headers-*-common; do
    [ -d "$headers" ] && cp -a "$headers" "$tree/$(basename "$headers")"
  done
fi
if [ "$made" = 1 ] && [ "$large" = 1 ]; then
  archive=$(ls /usr/src/linux-source-6.1.tar.* 2>/dev/null | head -n1 || true)
  [ -n "$archive" ] || { echo "search_vs_rg: linux-source-6.1 is not installed" >&2; exit 1; }
  mkdir -p "$tree/kernel"
  tar -xf "$archive" -C "$tree/kernel"
fi
[ -z "$kept" ] || [ "$made" = 0 ] || echo "large=$large docs=$docs" >"$tree.done"

ignored=(node_modules target .git dist)
rg_ex=(); fd_ex=()
for name in "${ignored[@]}"; do rg_ex+=(-g "!$name"); fd_ex+=(-E "$name"); done
cores=$(nproc)
rg_base=(rg -j1 -uu --no-messages "${rg_ex[@]}")
rg_pool=(rg -j"$cores" -uu --no-messages "${rg_ex[@]}")
fd_base=(fdfind -j1 -u "${fd_ex[@]}")
q() { printf '%q ' "$@"; }
bench() { # bench NAME TOOL JSON [THREADS]: the driver command line to time
  printf '%q %q %q %q' "$driver" "$tree" "$2" "$3"
  [ $# -lt 4 ] || printf ' %q' "$4"
}

# Times the commands in turn, round after round (after two warm-up rounds),
# so that a change in the load of a shared machine falls on all of them
# alike: alternate OUT.json -n NAME COMMAND ... writes the median of each in
# hyperfine's JSON form. Exit statuses are ignored, as with hyperfine -i.
alternate() {
  python3 - "$runs" "$@" <<'PY'
import json, shlex, subprocess, sys, time
runs, out, rest = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
commands = [(rest[i + 1], shlex.split(rest[i + 2])) for i in range(0, len(rest), 3)]
times = {name: [] for name, _ in commands}
for round_ in range(runs + 2):
    for name, argv in commands:
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if round_ >= 2:
            times[name].append(time.perf_counter() - start)
results = [{"command": name, "median": sorted(t)[len(t) // 2] if len(t) % 2 else
            sum(sorted(t)[len(t) // 2 - 1:len(t) // 2 + 1]) / 2, "times": t} for name, t in times.items()]
json.dump({"results": results}, open(out, "w"))
PY
}

# Other work on the machine skews the medians; the load is printed with them.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$editor" = 1 ]; then
  absent=brackwenAbsentNeedle7x
  search_root=$tree
  editor_search() { # the driver command line of search_text QUERY with extra JSON members [THREADS]
    printf '%q %q' "$search_driver" "{\"root\":\"$search_root\",\"query\":\"$1\"$2}"
    [ $# -lt 3 ] || printf ' %q' "$3"
  }
  mkdir -p "$work/empty"
  floor=$(search_root=$work/empty; editor_search "$absent" ',"caseSensitive":false')
  cd "$tree"
  alternate "$work/editor.json" \
    -n editor_ci "$(editor_search "$absent" ',"caseSensitive":false')" \
    -n rg_ci "$(q "${rg_base[@]}" -i -F -- "$absent" .)" \
    -n editor_common "$(editor_search return ',"caseSensitive":false,"maxResults":200')" \
    -n editor_ci_1 "$(editor_search "$absent" ',"caseSensitive":false' 1)" \
    -n editor_floor "$floor" \
    -n true_floor /bin/true
  status=0
  python3 "$here/bench/ratios.py" '[
    ["editor search_text, absent, case-insensitive / rg -i -F", "editor_ci", "rg_ci", 1.5],
    ["editor search_text common word, limit 200 / its full scan", "editor_common", "editor_ci", 0.05],
    ["editor search_text single-threaded, absent, case-insensitive / rg -i -F", "editor_ci_1", "rg_ci", 1.5]
  ]' "$work/editor.json" || status=$?
  python3 - "$work/editor.json" <<'PY'
import json, sys
med = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
floor, common, scan = med["editor_floor"], med["editor_common"], med["editor_ci"]
print(f"fixed cost: the driver on an empty folder {floor:.2f} ms, /bin/true {med['true_floor']:.2f} ms; "
      f"the 5% bound of the full scan is {0.05 * scan:.2f} ms")
print(f"editor search_text common word beyond the fixed cost / full scan beyond it: {common - floor:.2f} ms / "
      f"{scan - floor:.2f} ms = {(common - floor) / (scan - floor):.3f} (for information)")
PY
  exit $status
fi

# The same hit count for a rare identifier, before any timing.
rare=""
for candidate in EPOLLWAKEUP IN_MASK_CREATE SO_BUSY_POLL_BUDGET MAP_FIXED_NOREPLACE PR_SET_VMA; do
  n=$(cd "$tree" && "${rg_base[@]}" -F -c -- "$candidate" . | awk -F: '{s += $NF} END {print s + 0}')
  if [ "$n" -gt 0 ] && [ "$n" -lt 200 ]; then rare=$candidate; rg_hits=$n; break; fi
done
[ -n "$rare" ] || { echo "search_vs_rg: no rare identifier with 1..199 hits in the tree" >&2; exit 1; }
ours=$("$driver" "$tree" search_text "{\"query\":\"$rare\",\"caseSensitive\":true,\"maxResults\":200}" | awk '{print $1}')
if [ "$ours" != "$rg_hits" ]; then
  echo "search_vs_rg: $rare: search_text found $ours lines, rg -c $rg_hits" >&2
  exit 1
fi
echo "check: $rare found on $ours lines by both"

absent=brackwenAbsentNeedle7x
cd "$tree"
# rg and fdfind exit 1 when nothing matches, which is the point of most rows.
cs_args="{\"query\":\"$absent\",\"caseSensitive\":true}"
ci_args="{\"query\":\"$absent\"}"
re_args='{"query":"\\bfoo_[a-z]+_bar\\(","regex":true,"caseSensitive":true}'
timed=(
  -n st_cs_pool "$(bench x search_text "$cs_args")"
  -n rg_cs_pool "$(q "${rg_pool[@]}" -F -- "$absent" .)"
  -n st_ci_pool "$(bench x search_text "$ci_args")"
  -n rg_ci_pool "$(q "${rg_pool[@]}" -F -i -- "$absent" .)"
  -n st_re_pool "$(bench x search_text "$re_args")"
  -n rg_re_pool "$(q "${rg_pool[@]}" -- '\bfoo_[a-z]+_bar\(' .)"
  -n st_common_pool "$(bench x search_text '{"query":"return","caseSensitive":true}')"
)
if [ -n "$against" ]; then
  # The other build's pool rows, in the same rounds.
  timed+=(
    -n ag_cs_pool "$(driver=$against; bench x search_text "$cs_args")"
    -n ag_ci_pool "$(driver=$against; bench x search_text "$ci_args")"
    -n ag_re_pool "$(driver=$against; bench x search_text "$re_args")"
  )
fi
if [ "$pool_only" = 0 ]; then
  timed+=(
    -n st_cs "$(bench x search_text "$cs_args" 1)"
    -n rg_cs "$(q "${rg_base[@]}" -F -- "$absent" .)"
    -n st_ci "$(bench x search_text "$ci_args" 1)"
    -n rg_ci "$(q "${rg_base[@]}" -i -F -- "$absent" .)"
    -n st_re "$(bench x search_text "$re_args" 1)"
    -n rg_re "$(q "${rg_base[@]}" -- '\bfoo_[a-z]+_bar\(' .)"
    -n st_common "$(bench x search_text '{"query":"return","caseSensitive":true}' 1)"
    -n ff_none "$(bench x find_files '{"pattern":"*.nothing-matches"}')"
    -n fd_none "$(q "${fd_base[@]}" -g '*.nothing-matches' .)"
    -n ff_100 "$(bench x find_files '{"maxResults":100}')"
    -n fd_100 "$(q "${fd_base[@]}" --max-results 100 -t f .)"
  )
fi
alternate "$work/h.json" "${timed[@]}"

echo '{"results": []}' >"$work/lin.json"
if [ "$pool_only" = 0 ]; then
  mkdir -p "$work/lin"
  for n in 10000 100000 1000000; do
    python3 -c "import sys; open(sys.argv[1],'w').write('a'*int(sys.argv[2])+'b\n')" "$work/lin/a$n.txt" "$n"
  done
  hyperfine -N --warmup 2 --runs 10 --export-json "$work/lin.json" \
    -n l4 "$(printf '%q %q search_text %q' "$driver" "$work/lin" '{"query":"(a+)+$","regex":true,"path":"a10000.txt"}')" \
    -n l5 "$(printf '%q %q search_text %q' "$driver" "$work/lin" '{"query":"(a+)+$","regex":true,"path":"a100000.txt"}')" \
    -n l6 "$(printf '%q %q search_text %q' "$driver" "$work/lin" '{"query":"(a+)+$","regex":true,"path":"a1000000.txt"}')" \
    >/dev/null 2>&1 || true
fi

python3 - "$work/h.json" "$work/lin.json" "$(nproc)" "$pool_only" "$against" <<'PY'
import json, sys
med = {}
pool_only, against = sys.argv[4] == "1", sys.argv[5]
for f in sys.argv[1:3]:
    for r in json.load(open(f))["results"]:
        med[r["command"]] = r["median"] * 1000
cores = sys.argv[3]
rows = [
    (f"search_text pool literal, case-sensitive / rg -F -j {cores}", "st_cs_pool", "rg_cs_pool", 1.0),
    (f"search_text pool literal, case-insensitive / rg -F -i -j {cores}", "st_ci_pool", "rg_ci_pool", 1.0),
    (f"search_text pool regex / rg -j {cores}", "st_re_pool", "rg_re_pool", 1.2),
    ("search_text pool common word, cap 50 / own full scan", "st_common_pool", "st_cs_pool", 0.05),
    ("search_text 1 thread literal, case-sensitive / rg -F -j1", "st_cs", "rg_cs", 1.5),
    ("search_text 1 thread literal, case-insensitive / rg -i -F -j1", "st_ci", "rg_ci", 1.5),
    ("search_text 1 thread regex / rg -j1", "st_re", "rg_re", 1.5),
    ("search_text 1 thread common word, cap 50 / own full scan", "st_common", "st_cs", 0.05),
    ("find_files glob matching nothing / fdfind -g", "ff_none", "fd_none", 1.5),
    ("find_files default glob, 100 / fdfind --max-results 100", "ff_100", "fd_100", 1.5),
    ("(a+)+$ 10^5 / 10^4", "l5", "l4", 15),
    ("(a+)+$ 10^6 / 10^5", "l6", "l5", 15),
]
if pool_only:
    rows = rows[:4]
ok = True
print(f"cores: {cores}")
for label, a, b, target in rows:
    if a not in med or b not in med:
        print(f"{label}: not measured"); ok = False; continue
    ratio = med[a] / med[b]
    good = ratio <= target
    ok &= good
    print(f"{label}: {med[a]:.2f} ms / {med[b]:.2f} ms = {ratio:.3f} (target <= {target}) {'PASS' if good else 'FAIL'}")
if against:
    # For information: the other build on the same rounds, and this build
    # against it.
    print(f"against {against}:")
    for label, ours, theirs, rg in [("literal, case-sensitive", "st_cs_pool", "ag_cs_pool", "rg_cs_pool"),
                                    ("literal, case-insensitive", "st_ci_pool", "ag_ci_pool", "rg_ci_pool"),
                                    ("regex", "st_re_pool", "ag_re_pool", "rg_re_pool")]:
        print(f"  pool {label}: other build {med[theirs]:.2f} ms = {med[theirs] / med[rg]:.3f} of rg; "
              f"this build / other build = {med[ours] / med[theirs]:.3f}")
sys.exit(0 if ok else 1)
PY
