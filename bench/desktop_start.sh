#!/usr/bin/env bash
# Exec to first frame of the desktop program against a bare GTK + WebKitGTK
# window that loads a one-line page from a custom scheme (web-process sandbox
# on in both), on a virtual display of its own WITHOUT a window manager and
# with one session bus. The first frame is the first content of the
# top-level window that holds more than one colour, read from the window's
# pixels by bench/desktop_start/start_probe.cpp. The two sides alternate;
# each figure is the median of its side's runs. PSS is the sum over each
# program's process tree (its WebKit processes included) 10 s after exec.
#
# usage: bench/desktop_start.sh [build dir, default build/bench] [runs, default 10]
#   (configure it with -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON; the
#   embedded web interface must be on)
#   DESKTOP_START_PSS_RUNS=K  take PSS in the last K rounds only (default: all)
#   DESKTOP_START_PROGRAM=P   measure program P in place of the build's brackwen
#                             (an earlier build, to compare before and after)
#   DESKTOP_START_TRACE=1     also run the program K more times with its
#                             start-up trace and print the milestones' medians
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/bench}" && pwd)
runs=${2:-10}
if [ -z "${BRACKWEN_DESKTOP_START_INSIDE:-}" ]; then
  export BRACKWEN_DESKTOP_START_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs"
fi
pss_runs=${DESKTOP_START_PSS_RUNS:-$runs}
probe=$build/bin/brackwen-start-probe
program_under_test=${DESKTOP_START_PROGRAM:-$build/bin/brackwen}
for program in "$probe" "$program_under_test" "$build/bin/brackwen-bare-window"; do
  [ -x "$program" ] || { echo "missing $program (build the brackwen and bench targets)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each side has a home of its own that persists across its runs, as a
# user's second start would find it.
side_env() {
  echo "HOME=$work/$1 XDG_DATA_HOME=$work/$1/data XDG_CACHE_HOME=$work/$1/cache XDG_CONFIG_HOME=$work/$1/config"
}
mkdir -p "$work/brackwen" "$work/bare"
declare -A commands=([brackwen]="$program_under_test" [bare]="$build/bin/brackwen-bare-window")

one_run() {  # one_run <side> <with pss: 0|1>
  local pss=()
  [ "$2" = 1 ] && pss=(--pss)
  # shellcheck disable=SC2046
  env $(side_env "$1") "$probe" "${pss[@]}" "$1" ${commands[$1]} 2>>"$work/$1.log"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# One start of each side first, not counted: the first start of the program
# creates its user directory.
one_run brackwen 0 >/dev/null
one_run bare 0 >/dev/null
results=$work/results.jsonl
for run in $(seq "$runs"); do
  with_pss=$((run > runs - pss_runs ? 1 : 0))
  # The sides take turns, and which goes first alternates too.
  if [ $((run % 2)) = 1 ]; then order=(brackwen bare); else order=(bare brackwen); fi
  for side in "${order[@]}"; do
    one_run "$side" "$with_pss" | tee -a "$results" >&2
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

if [ "${DESKTOP_START_TRACE:-}" = 1 ]; then
  for run in $(seq "$runs"); do
    for side in brackwen bare; do
      # shellcheck disable=SC2046
      env $(side_env "$side") BRACKWEN_STARTUP_TRACE=1 "$probe" "$side" ${commands[$side]} \
        2>"$work/trace-$side-$run.log" >"$work/trace-$side-$run.json"
    done
  done
fi

python3 - "$results" "$work" "${DESKTOP_START_TRACE:-0}" "$runs" <<'PY'
import json, re, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
def side(name, key, pss=False):
    values = [r[key] for r in rows if r["side"] == name and r.get(key, -1) >= 0 and (not pss or r["pss_kb"] > 0)]
    return statistics.median(values) if values else float("nan"), len(values)
ok = True
for key, unit, bound in (("first_frame_ms", "ms", 1.2), ("mapped_ms", "ms", None), ("first_frame_cpu_ms", "ms", None),
                         ("pss_kb", "kB", 1.15)):
    (ours, n1), (bare, n2) = side("brackwen", key, key == "pss_kb"), side("bare", key, key == "pss_kb")
    ratio = ours / bare if bare else float("nan")
    verdict = "" if bound is None else f"(<= {bound})  {'PASS' if ratio <= bound else 'FAIL'}"
    if bound is not None: ok &= ratio <= bound
    print(f"{key:18} brackwen {ours:9.1f} {unit}  bare {bare:9.1f} {unit}  {ratio:5.2f}x  "
          f"medians of {n1}/{n2} {verdict}")
for name in ("brackwen", "bare"):
    print(f"{name} first frames (ms): {' '.join(str(r['first_frame_ms']) for r in rows if r['side'] == name)}")
if sys.argv[3] == "1":
    # Milestones the programs stamp against the probe's exec clock.
    marks = {}
    for name in ("brackwen", "bare"):
        for run in range(1, int(sys.argv[4]) + 1):
            base = f"{sys.argv[2]}/trace-{name}-{run}"
            probe = json.loads(open(base + ".json").read())
            at = marks.setdefault(name, {})
            at.setdefault("(probe) window mapped", []).append(probe["mapped_ms"])
            at.setdefault("(probe) first frame", []).append(probe["first_frame_ms"])
            for line in open(base + ".log"):
                m = re.match(r"\[TRACE\] startup (.+) at (\d+) us", line)
                if m:
                    at.setdefault(m.group(1), []).append((int(m.group(2)) - probe["exec_us"]) / 1000)
    print("start-up milestones, ms after exec (median of the runs that reached them): brackwen, bare")
    rows = {}
    for name in ("brackwen", "bare"):
        for mark, values in marks[name].items():
            rows.setdefault(mark, {})[name] = statistics.median(values)
    for mark, by in sorted(rows.items(), key=lambda kv: kv[1].get("brackwen", kv[1].get("bare"))):
        cells = [f"{by[n]:8.1f}" if n in by else "       -" for n in ("brackwen", "bare")]
        print(f"  {cells[0]} {cells[1]}  {mark}")
sys.exit(0 if ok else 1)
PY
