#!/usr/bin/env bash
# Packs an installed tree into a reproducible update package, signs it with
# minisign and writes the manifest the updater reads.
# usage: scripts/package-update.sh <version> <seckey> [tree] [out] [base-url]
#   tree: the folder holding bin/brackwen (default: build/release/package)
#   out: where the archive, its .minisig and latest.json go (default: dist/update)
#   base-url: the address the archive will be served from (default: https://updates.brackwen.invalid/<v>)
# SOURCE_DATE_EPOCH fixes every time stamp (default: the last commit's time).
set -euo pipefail

version=${1:?usage: package-update.sh <version> <seckey> [tree] [out] [base-url]}
seckey=${2:?usage: package-update.sh <version> <seckey> [tree] [out] [base-url]}
here=$(cd "$(dirname "$0")/.." && pwd)
tree=${3:-$here/build/release/package}
out=${4:-$here/dist/update}
base_url=${5:-https://updates.brackwen.invalid/$version}
: "${SOURCE_DATE_EPOCH:=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)}"

name="brackwen-$version-linux-x86_64.tar.gz"
if [ ! -x "$tree/bin/brackwen" ]; then
  echo "package-update: $tree has no executable bin/brackwen" >&2
  exit 1
fi
if [ -n "$(find "$tree" ! -type f ! -type d -print -quit)" ]; then
  echo "package-update: $tree holds entries other than files and folders" >&2
  exit 1
fi
mkdir -p "$out"
(cd "$tree" && find . -mindepth 1 -print0 | LC_ALL=C sort -z |
  tar --null --no-recursion -T - --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --mode='u+rwX,go+rX,go-w' --format=gnu -cf -) |
  gzip -n -9 > "$out/$name"
rm -f "$out/$name.minisig"
minisign -S -s "$seckey" -m "$out/$name" -x "$out/$name.minisig" \
  -t "version:$version platform:linux-x86_64 file:$name" < /dev/null
python3 - "$version" "$base_url/$name" "$out/$name.minisig" "$SOURCE_DATE_EPOCH" > "$out/latest.json" <<'PY'
import base64, datetime, json, sys
version, url, sig, epoch = sys.argv[1:5]
date = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
signature = base64.b64encode(open(sig, "rb").read()).decode()
print(json.dumps({"version": version, "notes": "", "pub_date": date,
                  "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}, indent=2))
PY
echo "package-update: $out/$name"
