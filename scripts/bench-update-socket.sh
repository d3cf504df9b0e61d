#!/usr/bin/env bash
# Builds and runs the update-duration benchmark over the socket driver backend: a successful
# update from 'flsh' to the success message, every request through the emulated driver daemon's
# Unix domain socket, against its floor (the fixed delays of 9288 ms, the 100 ms pause before a
# published device is reported, and the emulated device's re-plug delay). The goal is a ratio of
# 1.02 or less. Five whole updates (about 10 s each); the median is the figure.
# Usage: [BUILD_DIR=dir] scripts/bench-update-socket.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench-update-socket}"

cmake --preset default -B "$build" -DRK_BUILD_BENCH=ON -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON \
    >/dev/null
cmake --build "$build" --target socket_update_duration_bench -j "$(nproc)" >/dev/null

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$build/bench/socket_update_duration_bench" --benchmark_format=json >"$results"

python3 - "$results" <<'PY'
import json
import sys

with open(sys.argv[1]) as f:
    report = json.load(f)
runs = [run for run in report["benchmarks"] if run.get("run_type") == "iteration"]
for run in runs:
    print(f"update over the socket: {run['real_time']:.1f} ms, ratio {run['ratio']:.4f}")
median = next(run for run in report["benchmarks"] if run.get("aggregate_name") == "median")
print(f"median of {len(runs)}: {median['real_time']:.1f} ms, floor: {median['floor_ms']:.1f} ms, "
      f"ratio: {median['ratio']:.4f} (goal <= 1.02)")
PY
