#!/usr/bin/env bash
# package-update.sh makes the same signed archive twice from one tree and
# install-user.sh lays it out as the updater expects, moving the older
# version to `previous`.
set -euo pipefail
repo=${1:?usage: scripts_check.sh <repo>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/tree/bin" "$work/tree/share"
printf '#!/bin/sh\necho brackwen\n' > "$work/tree/bin/brackwen"
chmod 0755 "$work/tree/bin/brackwen"
echo notes > "$work/tree/share/readme.txt"
# A test-only key pair, made here and removed with the folder.
minisign -G -W -p "$work/test.pub" -s "$work/test.key" > /dev/null

for v in 0.6.2 0.6.3; do
  for out in a b; do
    SOURCE_DATE_EPOCH=1700000000 "$repo/scripts/package-update.sh" "$v" "$work/test.key" "$work/tree" \
      "$work/$out-$v" http://127.0.0.1:9 > /dev/null
  done
  archive="brackwen-$v-linux-x86_64.tar.gz"
  cmp -s "$work/a-$v/$archive" "$work/b-$v/$archive" || fail "$v: the archive is not reproducible"
  minisign -V -p "$work/test.pub" -m "$work/a-$v/$archive" -x "$work/a-$v/$archive.minisig" > /dev/null ||
    fail "$v: the signature does not verify"
  grep -q "trusted comment: version:$v platform:linux-x86_64 file:$archive" "$work/a-$v/$archive.minisig" ||
    fail "$v: the trusted comment does not name version and platform"
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); assert m["version"]==sys.argv[2]; assert m["platforms"]["linux-x86_64"]["url"].endswith(sys.argv[3])' \
    "$work/a-$v/latest.json" "$v" "$archive" || fail "$v: latest.json"
  if tar -tvzf "$work/a-$v/$archive" | grep -qvE '^[-d]r'; then fail "$v: entries other than files and folders"; fi
  if tar -tvzf "$work/a-$v/$archive" | grep -qv ' 0/0 '; then fail "$v: owner is not 0/0"; fi
  HOME="$work/home" XDG_DATA_HOME="$work/data" "$repo/scripts/install-user.sh" "$work/a-$v/$archive" > /dev/null
done

root="$work/data/brackwen"
[ "$(readlink "$root/current")" = versions/0.6.3 ] || fail "current is $(readlink "$root/current")"
[ "$(readlink "$root/previous")" = versions/0.6.2 ] || fail "previous is $(readlink "$root/previous")"
[ -x "$root/current/bin/brackwen" ] || fail "no program under current"
[ "$(readlink "$work/home/.local/bin/brackwen")" = "$root/current/bin/brackwen" ] || fail "launcher link"
grep -q "^Exec=$root/current/bin/brackwen" "$work/data/applications/com.brackwen.app.desktop" || fail "desktop entry"
[ -z "$(find "$root/versions" -maxdepth 1 -name '.staging-*')" ] || fail "a staging folder was left"
echo "1 passed, 0 failed"
