#!/usr/bin/env bash
# Fails when a source file includes a project header from a higher layer.
# Layers, lowest first: platform, base, agent/protocol, services (workspace,
# lsp, core), agent, commands, app and cli. Inside the agent the folders form
# sub-layers with one direction, lowest first: settings (config,
# prompt_defaults), events, edits, tools, patch, provider, loop, context,
# subagents, turn, session_store.
set -euo pipefail
root=${1:-.}
cd "$root"

layer_of() {
  case "$1" in
    platform/*) echo 100 ;;
    base/*) echo 200 ;;
    agent/protocol/*) echo 300 ;;
    workspace/*|lsp/*|core/*) echo 400 ;;
    agent/config/*|agent/prompt_defaults/*) echo 501 ;;
    agent/events/*) echo 502 ;;
    agent/edits/*) echo 503 ;;
    agent/tools/*) echo 504 ;;
    agent/patch/*) echo 505 ;;
    agent/provider/*) echo 506 ;;
    agent/loop/*) echo 507 ;;
    agent/context/*) echo 508 ;;
    agent/subagents/*) echo 509 ;;
    agent/turn/*) echo 510 ;;
    agent/session_store/*) echo 511 ;;
    agent/*) echo 599 ;;
    commands/*) echo 600 ;;
    app/*|cli/*) echo 700 ;;
    *) echo 0 ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  own=$(layer_of "$rel")
  if [ "$own" -eq 599 ]; then
    echo "$file lies in no agent sub-layer: add its folder to tests/layering.sh"
    status=1
  fi
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    target=$(layer_of "$inc")
    if [ "$target" -gt "$own" ]; then
      echo "$file includes \"$inc\" from a higher layer"
      status=1
    fi
    # The console program links layers 1-5 only.
    if [ "${rel%%/*}" = cli ] && [ "$target" -ge 600 ] && [ "${inc%%/*}" != cli ]; then
      echo "$file includes \"$inc\", which the console program must not link"
      status=1
    fi
  done < <(grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" | sed -E 's/.*"([^"]+)".*/\1/')
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
