#!/usr/bin/env bash
# Builds and runs the update-duration benchmark: a successful update from 'flsh' to the success
# message, against its floor (the fixed delays of 9288 ms, the 100 ms pause before a published
# device is reported, and the emulated device's re-plug delay). The goal is a ratio of 1.005 or
# less. The benchmark runs three whole updates (about 10 s each) and reports their mean.
# Usage: [BUILD_DIR=dir] scripts/bench-update.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench-update}"

cmake --preset default -B "$build" -DRK_BUILD_BENCH=ON -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON >/dev/null
cmake --build "$build" --target update_duration_bench -j "$(nproc)" >/dev/null

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$build/bench/update_duration_bench" --benchmark_format=json \
    --benchmark_filter=BM_SuccessfulUpdate >"$results"

python3 - "$results" <<'PY'
import json
import sys

with open(sys.argv[1]) as f:
    report = json.load(f)
for run in report["benchmarks"]:
    print(f"update: {run['real_time']:.1f} ms (mean of {run['iterations']}), "
          f"floor: {run['floor_ms']:.1f} ms, ratio: {run['ratio']:.4f} (goal <= 1.005)")
PY
