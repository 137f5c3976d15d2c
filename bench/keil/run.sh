#!/usr/bin/env bash
# Times the Keil operations against the tools a user would otherwise run, on
# trees made here, each peer in the same run (medians of hyperfine):
#   inspecting a 16 MiB project with 256 Targets   vs xmllint --stream --noout        (target <= 1.5x)
#   the project search over 50,000 files           vs find -maxdepth 8 -iname '*.uvprojx'   (target <= 1.5x)
#   the search walk over 200,000 entries           vs find -xdev -maxdepth 12 -iname UV4.exe (target <= 1.5x)
# and prints the median time from a stop to the search's return.
# Usage: bench/keil/run.sh   (needs hyperfine and libxml2-utils; builds
# build/bench in Release first)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
for tool in hyperfine xmllint python3; do
  command -v "$tool" >/dev/null || { echo "keil bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
build=$here/build/bench
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_TESTS=OFF \
  -DBRACKWEN_WEB=OFF >/dev/null
cmake --build "$build" --target brackwen-keil-bench -j "${JOBS:-3}" >/dev/null
driver=$build/bin/bench/brackwen-keil-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
# A project of 256 Targets padded to just under 16 MiB with realistic options.
os.makedirs(f"{work}/project")
parts = ['<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n<Project>\n  <Targets>\n']
# About 60 KiB of options per Target, so the whole file nears the limit the
# way a real project grows (many elements), not through one huge node.
options = "".join(f"          <Option{i}>value &amp; {i}</Option{i}>\n" for i in range(1200))
body = []
for t in range(256):
    body.append(f"""    <Target>
      <TargetName>Target {t}</TargetName>
      <pCCUsed>6190000::V6.19::ARMCLANG</pCCUsed>
      <uAC6>1</uAC6>
      <TargetOption>
        <TargetCommonOption>
          <Device>STM32F407VGTx</Device>
          <OutputDirectory>.\\Objects\\</OutputDirectory>
          <OutputName>t{t}</OutputName>
          <CreateExecutable>1</CreateExecutable>
{options}        </TargetCommonOption>
      </TargetOption>
    </Target>
""")
text = "".join(parts) + "".join(body) + "  </Targets>\n</Project>\n"
limit = 16 * 1024 * 1024
pad = limit - len(text.encode()) - len("<!--  -->\n")
assert 0 < pad < 8 << 20, pad  # xmllint refuses a single node over 10 MB
text = text.replace("<Project>\n", "<Project>\n<!-- " + "p" * pad + " -->\n", 1)
assert len(text.encode()) == limit, len(text.encode())
open(f"{work}/project/big.uvprojx", "w").write(text)

# 50,000 files in folders 4 deep, a few projects among them.
n = 0
for a in range(20):
    for b in range(25):
        d = f"{work}/files/src{a}/mod{b}/lib/sub"
        os.makedirs(d)
        for c in range(100):
            name = "app.uvprojx" if c == 0 and b == 0 else f"f{c}.c"
            open(f"{d}/{name}", "w").close()
            n += 1
assert n == 50000
# 200,000 entries for the installation walk: folders and files, no UV4.exe.
n = 0
for a in range(40):
    for b in range(50):
        d = f"{work}/disk/a{a}/b{b}/c/d"
        os.makedirs(d)
        n += 4 if b == 0 else 3
        for c in range(97):
            open(f"{d}/x{c}.dll", "w").close()
            n += 1
print(f"entries in the walk tree: about {n}")
PY

echo "load: $(uptime)"
run() {
  hyperfine -N --warmup 2 --runs "${RUNS:-10}" --export-json "$work/$1.json" "${@:2}" >/dev/null
  python3 - "$work/$1.json" "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0], r[1]
print(f"{sys.argv[2]}: ours {ours['median']*1000:.1f} ms (user+sys {1000*(ours['user']+ours['system']):.1f} ms), "
      f"peer {peer['median']*1000:.1f} ms (user+sys {1000*(peer['user']+peer['system']):.1f} ms), "
      f"ratio {ours['median']/peer['median']:.2f}x")
PY
}
run inspect "$driver inspect $work/project" "xmllint --stream --noout $work/project/big.uvprojx"
run projects "$driver projects $work/files" "find $work/files -maxdepth 8 -iname *.uvprojx"
run walk "$driver search $work/disk" "find $work/disk -xdev -maxdepth 12 -iname UV4.exe"
"$driver" stop "$work/disk" 100000 "${STOPS:-21}"
