#!/usr/bin/env bash
# Listing 100 user plugins (each with a 256 KiB PNG icon, three skills and
# two rules) after reconciliation, beside an nftw walk that reads every
# manifest and icon whole in the same run: `bash bench/plugin_list/run.sh`.
# Fails when the listing takes longer than 2 times the walk (median of the
# repetitions). The first, reconciling listing is reported apart as
# BM_FirstReconcilingListing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$here/gbench_ratio.sh" bench_plugin_list BM_PluginList BM_NftwReadAll 2.0 \
  "plugin list" "nftw read-all walk" "$@"
