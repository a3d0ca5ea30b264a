#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets and runs each for SECONDS (default 20) on a copy
# of its seed corpus, in a scratch folder; fails on the first crash.
#   fuzz/run.sh 20        the bounded run CI makes
#   fuzz/run.sh 3600      a long run; new inputs are kept in build/fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
root=$PWD
work=$root/build/fuzz/run
mkdir -p "$work"
for target in setup print dump format; do
    corpus=$root/build/fuzz/corpus/$target
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    log=$work/$target.log
    (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$work/$target-" "$corpus" >"$log" 2>&1) || {
        cat "$log"
        echo "fuzz_$target failed; the input is in $work/$target-*"
        exit 1
    }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$target: $runs runs in ${seconds}s, $cov, corpus $(ls "$corpus" | wc -l) inputs"
done
