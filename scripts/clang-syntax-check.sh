#!/usr/bin/env bash
# Compiles every C++ source of a built tree with clang++-14 -fsyntax-only,
# using the tree's compile_commands.json, so that code only g++ accepts is
# caught. Run it after the build: generated sources and headers exist only
# then, and the build's header dependencies choose the precompiled prefixes.
# Prints each failing source with clang's diagnostics and ends with
# "clang-syntax-check: N files checked, N failed"; exits non-zero on a failure.
#
# Usage: scripts/clang-syntax-check.sh <build-dir>
# Runs BRACKWEN_TEST_JOBS compilers at a time (default: nproc).
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
clang=${BRACKWEN_CLANG:-clang++-14}
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "clang-syntax-check: $clang not found (scripts/install-deps.sh installs clang-14)" >&2
  exit 2
fi
jobs=${BRACKWEN_TEST_JOBS:-$(nproc)}

exec python3 - "$1" "$clang" "$jobs" <<'PY'
import json, os, re, shlex, shutil, subprocess, sys, tempfile
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

build, clang, jobs = os.path.abspath(sys.argv[1]), sys.argv[2], max(1, int(sys.argv[3]))
database = os.path.join(build, "compile_commands.json")
try:
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
except (OSError, ValueError) as e:
    print(f"clang-syntax-check: cannot read {database}: {e}", file=sys.stderr)
    sys.exit(2)

CXX_SUFFIXES = (".cpp", ".cxx", ".cc", ".c++", ".C")
# Third-party headers worth precompiling, in the order they are included.
HEAVY_HEADERS = ("nlohmann/json.hpp", "gtest/gtest.h", "gmock/gmock.h", "httplib.h")
STD_HEADER = re.compile(r"/include/c\+\+/\d+/([a-z_]+)$")
# A precompiled prefix costs about what it saves on two or three sources.
MIN_PREFIX_SOURCES = 3


def rewrite(entry, source):
    """Splits one g++ compile command into (clang flags, forced includes,
    object), or None for CMake's own PCH builds."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if "c++-header" in args:
        return None
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    flags, forced, obj = [], [], None
    i = 1
    while i < len(args):
        a = args[i]
        # g++'s tuning parameters mean nothing to clang, which refuses them.
        if a == "--param":
            i += 2
            continue
        if a.startswith("--param="):
            i += 1
            continue
        if a in ("-o", "-include") and i + 1 < len(args):
            if a == "-o":
                obj = args[i + 1]
            else:
                forced.append(args[i + 1])
            i += 2
            continue
        if a != "-c" and os.path.normpath(os.path.join(entry["directory"], a)) != source:
            flags.append(a)
        i += 1
    return flags, forced, obj


def forced_include_flags(forced):
    # A forced include here is CMake's precompiled header. Given `-include X`,
    # the clang driver uses the g++ X.gch beside it as a clang PCH and fails
    # on it; the front end's own -include takes the header text, as g++
    # itself does when its PCH is unusable.
    out = []
    for path in forced:
        out += ["-Xclang", "-include", "-Xclang", path]
    return out


def build_deps():
    """Headers each object depends on, from the Ninja build log; empty when
    the tree was not built by Ninja."""
    if not os.path.exists(os.path.join(build, ".ninja_deps")) or not shutil.which("ninja"):
        return {}
    r = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True, errors="replace")
    deps, current = {}, None
    for line in r.stdout.splitlines():
        if line and not line[0].isspace() and ": #deps" in line:
            current = deps.setdefault(line.split(": #deps", 1)[0], set())
        elif current is not None and line.strip():
            current.add(line.strip())
    return deps


deps = build_deps()

# One check per distinct (folder, flags, source). Sources with the same flags
# and the same heavy headers share one precompiled prefix holding only headers
# every one of them includes anyway, so no source sees a declaration it would
# not see without it.
checks, seen = [], set()
groups = defaultdict(list)
for e in entries:
    if not e["file"].endswith(CXX_SUFFIXES):
        continue
    source = os.path.normpath(os.path.join(e["directory"], e["file"]))
    parsed = rewrite(e, source)
    if parsed is None:
        continue
    flags, forced, obj = parsed
    key = (e["directory"], tuple(flags), tuple(forced), source)
    if key in seen:
        continue
    seen.add(key)
    headers = deps.get(obj, set())
    heavy = tuple(h for h in HEAVY_HEADERS if any(d.endswith("/" + h) for d in headers))
    std = {m.group(1) for m in map(STD_HEADER.search, headers) if m}
    check = {"directory": e["directory"], "flags": flags, "forced": forced,
             "source": source, "std": std, "prefix": None}
    checks.append(check)
    if headers:
        groups[(e["directory"], tuple(flags), tuple(forced), heavy)].append(check)
if not checks:
    print(f"clang-syntax-check: no C++ sources in {database}", file=sys.stderr)
    sys.exit(2)

workdir = tempfile.mkdtemp(prefix=".clang-syntax-check-", dir=build)
prefixes = []
for n, ((directory, flags, forced, heavy), members) in enumerate(groups.items()):
    if len(members) < MIN_PREFIX_SOURCES:
        continue
    std = sorted(set.intersection(*(m["std"] for m in members)))
    header = os.path.join(workdir, f"prefix{n}.h")
    with open(header, "w", encoding="utf-8") as f:
        f.writelines(f'#include "{p}"\n' for p in forced)
        f.writelines(f"#include <{h}>\n" for h in std + list(heavy))
    prefix = {"directory": directory, "header": header, "pch": header + ".pch",
              "flags": list(flags)}
    prefixes.append(prefix)
    for m in members:
        m["prefix"] = prefix


def build_prefix(prefix):
    # Templates the headers use are instantiated once in the prefix instead
    # of in every source.
    r = subprocess.run([clang] + prefix["flags"] + ["-fpch-instantiate-templates", "-x", "c++-header",
                        prefix["header"], "-o", prefix["pch"]],
                       cwd=prefix["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode == 0


def run_check(check):
    command = [clang] + check["flags"]
    if check["prefix"] and check["prefix"]["built"].result():
        command += ["-include-pch", check["prefix"]["pch"]]
    else:
        # Without a prefix (or when it failed to build, in which case the
        # sources themselves show why) each source is compiled whole.
        command += forced_include_flags(check["forced"])
    command += ["-fsyntax-only", check["source"]]
    r = subprocess.run(command, cwd=check["directory"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, errors="replace")
    return check["source"], r.returncode, r.stdout


try:
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        # Prefixes are queued first, so a check waiting for one never waits
        # for work that no thread has started.
        for p in prefixes:
            p["built"] = pool.submit(build_prefix, p)
        results = list(pool.map(run_check, checks))
finally:
    shutil.rmtree(workdir, ignore_errors=True)

unbuilt = sum(1 for p in prefixes if not p["built"].result())
if unbuilt:
    print(f"clang-syntax-check: note: {unbuilt} precompiled prefixes failed to build; "
          "their sources were checked without one")
files, failed = set(), set()
for file, rc, output in results:
    files.add(file)
    if rc != 0:
        failed.add(file)
        print(f"clang-syntax-check: FAILED {file}")
        sys.stdout.write(output if not output or output.endswith("\n") else output + "\n")
print(f"clang-syntax-check: {len(files)} files checked, {len(failed)} failed")
sys.exit(1 if failed else 0)
PY
