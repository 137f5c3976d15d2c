#!/usr/bin/env bash
# Installs tests/e2e/node_modules from package-lock.json when the lock changed
# since the last install. The browser tests and their static check both call
# it; the lock on the folder keeps two of them from installing at once.
set -euo pipefail
cd "$(dirname "$0")"
exec 9> "/tmp/brackwen-e2e-deps.$(pwd | sha256sum | cut -c1-16).lock"
flock 9
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.brackwen-lock.sha256 2>/dev/null)" != "$lock_sum" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.brackwen-lock.sha256
fi
