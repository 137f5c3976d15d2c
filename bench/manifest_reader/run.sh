#!/usr/bin/env bash
# Reading a generated 1 MB plugin manifest into records, beside
# nlohmann::json::parse of the same text in the same run:
# `bash bench/manifest_reader/run.sh`. Fails when the read takes longer than
# the parse (median of the repetitions).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$here/gbench_ratio.sh" bench_manifest_reader BM_ReadManifest BM_NlohmannParse 1.0 \
  "manifest read" "nlohmann parse" "$@"
