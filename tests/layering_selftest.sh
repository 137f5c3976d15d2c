#!/usr/bin/env bash
# Runs tests/layering.sh on small planted trees: a tree in order must pass,
# and each planted include or file must fail with its own message. Without
# this, a hole in the check (an include spelling it does not read) would keep
# the real tree's check green.
#
# usage: tests/layering_selftest.sh [path to layering.sh]
set -euo pipefail
check=${1:-$(dirname "$0")/layering.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree in order: each layer includes the ones below it, spelled in every
# way the check reads.
ordered=$work/ordered
plant() {  # $1 tree, $2 file under it, $3 text
  mkdir -p "$(dirname "$1/$2")"
  printf '%s\n' "$3" >"$1/$2"
}
plant "$ordered" src/platform/host.h '#pragma once'
plant "$ordered" src/base/text.h '#include "platform/host.h"'
# A same-folder include, a library header in <...> and one named like a
# project folder that is no project header.
plant "$ordered" src/base/text.cpp $'#include "text.h"\n#include <vector>\n#include <agent/none.h>'
plant "$ordered" src/protocol/record.h $'#include "../base/text.h"\n#include <platform/host.h>'
plant "$ordered" src/core/alpha/alpha.h '#include "protocol/record.h"'
plant "$ordered" src/core/beta/beta.h '#include "../alpha/alpha.h"'
plant "$ordered" src/workspace/files.h '#include "core/beta/beta.h"'
plant "$ordered" src/agent/config/config.h '#include "workspace/files.h"'
plant "$ordered" src/agent/tools/tool.h $'#include "agent/config/config.h"\n#include "agent/config/generated_defaults.h"'
plant "$ordered" src/commands/command.h '#  include  <agent/tools/tool.h>'
plant "$ordered" src/app/main.cpp '#include "commands/command.h"'
plant "$ordered" src/cli/options.h '#include "../agent/tools/tool.h"'
plant "$ordered" src/cli/main.cpp '#include "cli/options.h"'

failures=0
# $1 case, $2 expected exit status, $3 a line the check must print (empty:
# none expected; @TREE@ stands for the planted tree's folder), then pairs of file and text planted into a copy of the
# ordered tree (an empty text removes the file).
expect() {
  local name=$1 want=$2 line=$3 tree
  shift 3
  tree=$(mktemp -d "$work/case.XXXXXX")
  cp -R "$ordered/." "$tree"
  while [ $# -gt 0 ]; do
    if [ -n "$2" ]; then plant "$tree" "$1" "$2"; else rm -rf "${tree:?}/$1"; fi
    shift 2
  done
  local out rc=0
  out=$(bash "$check" "$tree" 2>&1) || rc=$?
  line=${line//@TREE@/$tree}
  if [ "$rc" -ne "$want" ] || { [ -n "$line" ] && ! grep -qxF -- "$line" <<<"$out"; }; then
    echo "FAIL: $name: exit $rc (want $want), output:"
    sed 's/^/    /' <<<"$out"
    [ -z "$line" ] || echo "  expected the line: $line"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

expect "a tree in order passes" 0 ""
expect "a higher layer by its path" 1 \
  'src/base/up.cpp includes "agent/tools/tool.h" from a higher layer' \
  src/base/up.cpp '#include "agent/tools/tool.h"'
expect "a higher layer through ../" 1 \
  'src/base/up.cpp includes "../agent/tools/tool.h" (agent/tools/tool.h) from a higher layer' \
  src/base/up.cpp '#include "../agent/tools/tool.h"'
expect "a higher layer through ./ and ../ inside a path" 1 \
  'src/base/up.cpp includes "./../commands/./command.h" (commands/command.h) from a higher layer' \
  src/base/up.cpp '#include "./../commands/./command.h"'
expect "a higher layer in <...>" 1 \
  'src/base/up.cpp includes <agent/tools/tool.h> from a higher layer' \
  src/base/up.cpp '#include <agent/tools/tool.h>'
expect "a higher layer in <...> with spaces" 1 \
  'src/platform/up.h includes <base/text.h> from a higher layer' \
  src/platform/up.h '  #  include   <base/text.h>  // text helpers'
expect "a higher agent sub-layer through ../" 1 \
  'src/agent/config/up.h includes "../tools/tool.h" (agent/tools/tool.h) from a higher layer' \
  src/agent/config/up.h '#include "../tools/tool.h"'
expect "a header of a higher layer that is generated (found nowhere)" 1 \
  'src/base/up.cpp includes "agent/config/generated_defaults.h" from a higher layer' \
  src/base/up.cpp '#include "agent/config/generated_defaults.h"'
expect "the console program including commands" 1 \
  'src/cli/run.cpp includes "commands/command.h", which the console program must not link' \
  src/cli/run.cpp '#include "commands/command.h"'
expect "the console program including commands through ../ in <...>" 1 \
  'src/cli/run.cpp includes <commands/../app/main.cpp> (app/main.cpp), which the console program must not link' \
  src/cli/run.cpp '#include <commands/../app/main.cpp>'
expect "a loop between folders of one layer" 1 \
  '  core/alpha' \
  src/core/alpha/back.cpp '#include "core/beta/beta.h"'
expect "a loop between folders of one layer through ../" 1 \
  '  core/beta' \
  src/core/alpha/back.cpp '#include "../beta/beta.h"'
expect "a loop between folders of one layer in <...>" 1 \
  'folders of one layer include each other in a loop:' \
  src/core/alpha/back.cpp '#include <core/beta/beta.h>'
expect "a header and source unit loop inside a folder" 1 \
  'units of app include each other in a loop of 2 (at most 0 allowed there):' \
  src/app/main.h '#include "app/window.h"' src/app/window.h '#pragma once' \
  src/app/window.cpp $'#include "app/window.h"\n#include "app/main.h"'
expect "a unit loop through ../ from a sub-folder" 1 \
  '  app/update/check' \
  src/app/update/check.h '#pragma once' src/app/update/check.cpp $'#include "check.h"\n#include "../main.h"' \
  src/app/main.h '#include "app/update/check.h"'
expect "an agent file in no sub-layer" 1 \
  'src/agent/misc/helper.h lies in no agent sub-layer: add its folder to tests/layering.sh' \
  src/agent/misc/helper.h '#pragma once'
expect "a folder with no src/" 2 \
  "tests/layering.sh: no src/ folder under @TREE@ (pass the project's root)" \
  src ''
expect "a src/ with no C++ source" 2 \
  "tests/layering.sh: no C++ source under @TREE@/src (pass the project's root)" \
  src '' src/notes.txt 'no sources here'

[ "$failures" -eq 0 ] || { echo "$failures case(s) of the layering check failed"; exit 1; }
