#!/usr/bin/env bash
# Reading a generated 2 MiB MCP registry answer of 5,000 envelopes in two
# stages and merging it, beside nlohmann::json::parse of the same text in
# the same run: `bash bench/mcp_registry/run.sh`. Fails when the read and
# merge take longer than 1.5 times the parse (median of the repetitions).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$here/gbench_ratio.sh" bench_mcp_registry BM_ReadAndMerge BM_NlohmannParse 1.5 \
  "registry read and merge" "nlohmann parse" "$@"
