#!/usr/bin/env bash
# Fails when a source file includes a project header from a higher layer.
# Layers, lowest first: platform, base, protocol, services (workspace,
# lsp, core), agent, commands, app and cli. Inside the agent the folders form
# sub-layers with one direction, lowest first: settings (config,
# prompt_defaults), events, edits, tools, patch, provider, loop, context,
# subagents, turn, session_store.
# It also fails on an include loop between folders of one layer (a folder:
# core/<name> and agent/<name>, else the top folder), since such a pair is one
# module in two places and neither can be read or tested without the other.
# An include is checked by the header it names, found as the compiler finds
# it: a quoted name first beside the including file, then under src/; a name
# in <...> under src/ only, and one that is no project header there (a system
# or library header) is not checked. So "../agent/x.h" and <agent/x.h> count
# as agent/x.h. A quoted name found nowhere (a generated header) is taken as
# written.
# docs/ARCHITECTURE.md describes the same order; the two change together.
# tests/layering_selftest.sh runs this check on planted trees.
set -euo pipefail
root=${1:-.}
cd "$root"
# The argument is the project's root (the folder that holds src/); given
# anything else the check would find no file and pass without checking.
if [ ! -d src ]; then
  echo "tests/layering.sh: no src/ folder under $root (pass the project's root)" >&2
  exit 2
fi

# Both helpers set a variable instead of printing, so that the loop over
# every include forks no subshell.
layer_of() {  # sets $layer
  case "$1" in
    platform/*) layer=100 ;;
    base/*) layer=200 ;;
    protocol/*) layer=300 ;;
    workspace/*|lsp/*|core/*) layer=400 ;;
    agent/config/*|agent/prompt_defaults/*) layer=501 ;;
    agent/events/*) layer=502 ;;
    agent/edits/*) layer=503 ;;
    agent/tools/*) layer=504 ;;
    agent/patch/*) layer=505 ;;
    agent/provider/*) layer=506 ;;
    agent/loop/*) layer=507 ;;
    agent/context/*) layer=508 ;;
    agent/subagents/*) layer=509 ;;
    agent/turn/*) layer=510 ;;
    agent/session_store/*) layer=511 ;;
    agent/*) layer=599 ;;
    commands/*) layer=600 ;;
    app/*|cli/*) layer=700 ;;
    *) layer=0 ;;
  esac
}

folder_of() {  # sets $folder
  case "$1" in
    core/*/*|agent/*/*) local rest=${1#*/}; folder=${1%%/*}/${rest%%/*} ;;
    *) folder=${1%%/*} ;;
  esac
}

normalize() {  # sets $norm: the path with its "." and ".." parts resolved
  local - IFS=/ part
  local -a kept=()
  set -f
  for part in $1; do
    case "$part" in
      ''|.) ;;
      ..) if [ ${#kept[@]} -gt 0 ] && [ "${kept[-1]}" != .. ]; then unset 'kept[-1]'; else kept+=(..); fi ;;
      *) kept+=("$part") ;;
    esac
  done
  norm="${kept[*]}"
}

resolve_include() {  # $1 file, $2 '"' or '<', $3 name; sets $inc (under src/, empty: no project header)
  local dir=${1%/*}
  if [ "$2" = '"' ]; then
    normalize "$dir/$3"
    if [ -f "$norm" ] && [ "${norm#src/}" != "$norm" ]; then inc=${norm#src/}; return; fi
  fi
  normalize "src/$3"
  if [ -f "$norm" ] && [ "${norm#src/}" != "$norm" ]; then inc=${norm#src/}; return; fi
  inc=
  [ "$2" = '"' ] || return 0
  case "$3" in
    ./*|../*|*/./*|*/../*)
      normalize "$dir/$3"
      if [ "${norm#src/}" != "$norm" ]; then inc=${norm#src/}; fi ;;
    *) inc=$3 ;;
  esac
}

# Header/source units (a header with its source file) of one folder that
# include each other in a loop can be neither read nor tested apart. The
# loops that remain are listed here with their size; a new loop, or a listed
# one that grows, fails the check.
unit_loop_allowance() {  # $1 folder; sets $allowed
  case "$1" in
    agent/provider) allowed=8 ;;
    agent/tools) allowed=3 ;;
    agent/turn|lsp) allowed=2 ;;
    *) allowed=0 ;;
  esac
}

status=0
files=0
edges=$(mktemp)
unit_edges=$(mktemp)
trap 'rm -f "$edges" "$unit_edges"' EXIT
while IFS= read -r file; do
  files=$((files + 1))
  rel=${file#src/}
  layer_of "$rel"; own=$layer
  if [ "$own" -eq 599 ]; then
    echo "$file lies in no agent sub-layer: add its folder to tests/layering.sh"
    status=1
  fi
  while IFS= read -r written; do
    [ -n "$written" ] || continue
    resolve_include "$file" "${written:0:1}" "${written:1}"
    [ -n "$inc" ] || continue
    # Names the include as written, and the header it reaches when that differs.
    shown="\"${written:1}\""
    [ "${written:0:1}" = '"' ] || shown="<${written:1}>"
    [ "${written:1}" = "$inc" ] || shown="$shown ($inc)"
    layer_of "$inc"; target=$layer
    if [ "$target" -gt "$own" ]; then
      echo "$file includes $shown from a higher layer"
      status=1
    fi
    # The console program links layers 1-5 only.
    if [ "${rel%%/*}" = cli ] && [ "$target" -ge 600 ] && [ "${inc%%/*}" != cli ]; then
      echo "$file includes $shown, which the console program must not link"
      status=1
    fi
    folder_of "$rel"; from=$folder
    folder_of "$inc"; to=$folder
    if [ "$target" -eq "$own" ] && [ "$from" != "$to" ] && [ -e "src/$inc" ]; then
      echo "$from $to" >>"$edges"
    fi
    if [ "$from" = "$to" ] && [ -e "src/$inc" ] && [ "${rel%.*}" != "${inc%.*}" ]; then
      echo "$from ${rel%.*} ${inc%.*}" >>"$unit_edges"
    fi
  done < <(grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>)' "$file" |
             sed -E 's/^[^"<]*(["<])([^">]+)[">].*/\1\2/')
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$files" -eq 0 ]; then
  echo "tests/layering.sh: no C++ source under $root/src (pass the project's root)" >&2
  exit 2
fi

# Folders of one layer must include each other in one direction only.
if ! loops=$(sort -u "$edges" | tsort 2>&1 >/dev/null); then
  echo "folders of one layer include each other in a loop:"
  echo "$loops" | sed -n 's/^tsort: \([^:]*\)$/  \1/p'
  status=1
fi
# Unit loops inside each folder: the strongly connected units of the include
# graph, each loop larger than its folder's allowance reported.
allowances=()
while read -r folder; do
  unit_loop_allowance "$folder"
  allowances+=("$folder=$allowed")
done < <(cut -d' ' -f1 "$unit_edges" | sort -u)
if ! python3 - "$unit_edges" "${allowances[@]}" <<'PY'
import sys
from collections import defaultdict
graph = defaultdict(set)
folder_of = {}
with open(sys.argv[1]) as f:
    for line in f:
        folder, a, b = line.split()
        graph[a].add(b)
        folder_of[a] = folder_of[b] = folder
allowed = dict(arg.split("=") for arg in sys.argv[2:])
index, low, stack, on_stack, loops = {}, {}, [], set(), []
for start in sorted(folder_of):
    if start in index:
        continue
    # Tarjan's algorithm without recursion: (unit, its successors left).
    work = [(start, iter(sorted(graph[start])))]
    index[start] = low[start] = len(index)
    stack.append(start); on_stack.add(start)
    while work:
        unit, successors = work[-1]
        nxt = next(successors, None)
        if nxt is not None:
            if nxt not in index:
                index[nxt] = low[nxt] = len(index)
                stack.append(nxt); on_stack.add(nxt)
                work.append((nxt, iter(sorted(graph[nxt]))))
            elif nxt in on_stack:
                low[unit] = min(low[unit], index[nxt])
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[unit])
        if low[unit] == index[unit]:
            loop = []
            while True:
                member = stack.pop(); on_stack.discard(member); loop.append(member)
                if member == unit:
                    break
            if len(loop) > 1:
                loops.append(sorted(loop))
failed = False
for loop in sorted(loops):
    folder = folder_of[loop[0]]
    limit = int(allowed.get(folder, "0"))
    if len(loop) > limit:
        failed = True
        print(f"units of {folder} include each other in a loop of {len(loop)} (at most {limit} allowed there):")
        for unit in loop:
            print(f"  {unit}")
sys.exit(1 if failed else 0)
PY
then
  status=1
fi
exit $status
