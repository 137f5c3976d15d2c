#!/usr/bin/env bash
# Fails when a source file includes a project header from a higher layer.
# Layers, lowest first: platform, base, agent/protocol, services
# (workspace, lsp, core), agent, commands, app and cli.
set -euo pipefail
root=${1:-.}
cd "$root"

layer_of() {
  case "$1" in
    platform/*) echo 1 ;;
    base/*) echo 2 ;;
    agent/protocol/*) echo 3 ;;
    workspace/*|lsp/*|core/*) echo 4 ;;
    agent/*) echo 5 ;;
    commands/*) echo 6 ;;
    app/*|cli/*) echo 7 ;;
    *) echo 0 ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  [ "$file" = "${file#cli/}" ] || rel=$file
  own=$(layer_of "$rel")
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    target=$(layer_of "$inc")
    if [ "$target" -gt "$own" ]; then
      echo "$file includes \"$inc\" from a higher layer"
      status=1
    fi
    # The console program links layers 1-5 only.
    if [ "${rel%%/*}" = cli ] && [ "$target" -ge 6 ] && [ "${inc%%/*}" != cli ]; then
      echo "$file includes \"$inc\", which the console program must not link"
      status=1
    fi
  done < <(grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" | sed -E 's/.*"([^"]+)".*/\1/')
done < <(find src cli -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
exit $status
