#!/usr/bin/env bash
# Regenerates the GBK reference vectors from WebKitGTK and lists how they
# differ from the checked-in file. With --write the file is replaced.
#   tools/gbk-reference/run.sh [--write]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
checked_in=$repo/tests/base/fixtures/gbk-reference.txt
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
xvfb-run -a /usr/bin/python3 "$here/gbk_reference.py" "$fresh"
if [ "${1:-}" = "--write" ]; then
  cp "$fresh" "$checked_in"
  echo "gbk-reference: wrote $checked_in"
elif [ -f "$checked_in" ] && diff -u "$checked_in" "$fresh"; then
  echo "gbk-reference: no differences"
else
  echo "gbk-reference: differences listed above (run with --write to accept them)"
  exit 1
fi
