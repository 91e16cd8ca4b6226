#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time from its seed corpus; fails when the target finds a crash.
#   scripts/fuzz.sh <fuzz binary> <seed corpus> <work corpus> [seconds]
# A longer run on demand, e.g. an hour:
#   scripts/fuzz.sh build/test/fuzz/fuzz_asset_request fuzz/corpus/asset_request /tmp/fuzz-asset 3600
set -uo pipefail
binary=$1 seeds=$2 work=$3 seconds=${4:-60}
mkdir -p "$work"
cd "$work" || exit 1
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$seeds" 2>&1 \
    | grep --line-buffered -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)'
exit "${PIPESTATUS[0]}"
