#!/usr/bin/env bash
# Builds and runs the update-duration benchmark over the socket driver backend: a successful
# update from 'flsh' to the success message, every request through the emulated driver daemon's
# Unix domain socket, against its floor (the fixed delays of 9288 ms, the 100 ms pause before a
# published device is reported, and the emulated device's re-plug delay). The goal is a ratio of
# 1.008 or less. Five whole updates (about 10 s each); the median is the figure. Then the round
# trip of one command over the socket backend against a bare Unix-socket round trip of the same
# bytes in the same run (medians of five); the goal is 2x or less.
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
benchmarks = report["benchmarks"]


def of(name):
    return [run for run in benchmarks if run["run_name"].startswith(name)]


def median(name):
    return next(run for run in of(name) if run.get("aggregate_name") == "median")


runs = [run for run in of("BM_SuccessfulUpdateOverSocket") if run.get("run_type") == "iteration"]
for run in runs:
    print(f"update over the socket: {run['real_time']:.1f} ms, ratio {run['ratio']:.4f}")
update = median("BM_SuccessfulUpdateOverSocket")
print(f"median of {len(runs)}: {update['real_time']:.1f} ms, floor: {update['floor_ms']:.1f} ms, "
      f"ratio: {update['ratio']:.4f} (goal <= 1.008)")
for pause, label in (("0", "back to back"), ("10", "after 10 ms idle")):
    ours = median(f"BM_CommandRoundTripOverSocket/{pause}/")["real_time"]
    bare = median(f"BM_BareUnixSocketRoundTrip/{pause}/")["real_time"]
    print(f"command round trip over the socket, {label}: {ours:.1f} us, bare Unix-socket round "
          f"trip: {bare:.1f} us, ratio: {ours / bare:.2f} (goal <= 2)")
PY
