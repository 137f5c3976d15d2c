#!/usr/bin/env bash
# A 200 MiB update package made by scripts/package-update.sh with a key made
# here: the updater's signature check beside `minisign -V -m`, and its checked
# unpack beside `tar -xzf` into the same file system, in one run:
# `bash bench/update/run.sh`. Fails when the check takes more than 1.2 times
# minisign's time or the unpack more than 1.5 times tar's (median of five
# runs each, wall time; CPU time and the load average are printed beside).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# BENCH_BUILD names a build that already holds bench_update (no build then).
build=${BENCH_BUILD:-}
if [ -z "$build" ]; then
  build=$here/build/bench
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON \
    -DBRACKWEN_TESTS=OFF -DBRACKWEN_WEB=OFF >/dev/null
  cmake --build "$build" --target bench_update -j "${JOBS:-3}"
fi
bench=$build/bin/bench/bench_update

# The work folder sits beside the build, so both unpacks write to one file system.
work=$(mktemp -d "$build/update-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tree: 40 files of 5 MiB of random bytes (gzip cannot shrink them, so
# the package is about 200 MiB) and 8 of text that gzip must work on.
mkdir -p "$work/tree/bin" "$work/tree/share"
printf '#!/bin/sh\necho brackwen\n' > "$work/tree/bin/brackwen"
chmod 0755 "$work/tree/bin/brackwen"
for i in $(seq 1 40); do
  head -c $((5 << 20)) /dev/urandom > "$work/tree/share/random-$i.bin"
done
for i in $(seq 1 8); do
  # yes ends on the closed pipe; that is not a failure here.
  { yes "line $i of a text file that compresses well, with a little variety $RANDOM" || true; } |
    head -c $((5 << 20)) > "$work/tree/share/text-$i.txt"
done
minisign -G -W -p "$work/bench.pub" -s "$work/bench.key" > /dev/null
SOURCE_DATE_EPOCH=1700000000 "$here/scripts/package-update.sh" 0.6.3 "$work/bench.key" "$work/tree" "$work/out" \
  > /dev/null
archive=$work/out/brackwen-0.6.3-linux-x86_64.tar.gz

python3 - "$bench" "$archive" "$work" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
bench, archive, work = sys.argv[1:]
runs = 5

def measure(argv, before=None):
    walls, cpus = [], []
    for _ in range(runs):
        if before: before()
        start = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - t)
        end = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((end.ru_utime - start.ru_utime) + (end.ru_stime - start.ru_stime))
    return statistics.median(walls), statistics.median(cpus)

into = os.path.join(work, "into")
def fresh():
    shutil.rmtree(into, ignore_errors=True)
    os.mkdir(into)

size = os.path.getsize(archive) / (1 << 20)
print(f"package {size:.1f} MiB; load average {os.getloadavg()[0]:.2f}")
pairs = [
    ("signature check", [bench, "verify", archive, archive + ".minisig", os.path.join(work, "bench.pub"), "0.6.3"],
     "minisign -V -m", ["minisign", "-V", "-q", "-p", os.path.join(work, "bench.pub"), "-m", archive], None, 1.2),
    ("checked unpack", [bench, "unpack", archive, into],
     "tar -xzf", ["tar", "-xzf", archive, "-C", into], fresh, 1.5),
]
failed = False
for label, argv, ref_label, ref_argv, before, limit in pairs:
    # Alternate the two so a change of machine load falls on both.
    ref_wall, ref_cpu = measure(ref_argv, before)
    wall, cpu = measure(argv, before)
    if before:
        # The measured unpack must have written the whole tree.
        files = sum(len(names) for _, _, names in os.walk(into))
        if files != 49:
            sys.exit(f"{label}: {files} files unpacked, expected 49")
    ref_wall2, ref_cpu2 = measure(ref_argv, before)
    ref_wall, ref_cpu = min(ref_wall, ref_wall2), min(ref_cpu, ref_cpu2)
    ratio = wall / ref_wall
    ok = ratio <= limit
    failed |= not ok
    print(f"{label} {wall * 1000:.0f} ms (cpu {cpu * 1000:.0f} ms) / {ref_label} {ref_wall * 1000:.0f} ms "
          f"(cpu {ref_cpu * 1000:.0f} ms) = {ratio:.3f} (cpu {cpu / ref_cpu:.3f}; target <= {limit}) "
          f"{'PASS' if ok else 'FAIL'}")
sys.exit(1 if failed else 0)
PY
