#!/usr/bin/env bash
# The sweep: every event at every point of a whole update, one update per case, each checked
# against the invariants of every update (tests/app/sweep). Builds sweep_test in a folder of its
# own, runs every case in shards side by side on the time scale of 50, each shard in an IPC
# namespace of its own with its own XDG_RUNTIME_DIR and XDG_STATE_HOME (as root: unshare --ipc;
# otherwise in a user namespace of its own), prints the table of events by phase and every
# violation, and ends with "sweep: N cases, M violations". Fails when there is a violation.
# Usage: [BUILD_DIR=dir] [PRESET=default|asan|tsan] [SHARDS=K] scripts/sweep.sh [ARGUMENTS...]
#   ARGUMENTS go to tests/app/sweep/sweep_run.py: --every N (every Nth point), --filter
#   'Sweep/*/write_5__*' (some cases), --keep FOLDER (keep each shard's log).
# One case alone, with its whole story:
#   RK_TIME_SCALE=50 build/sweep/tests/app/sweep/sweep_test \
#       --gtest_filter='Sweep/SweepCaseTest.Case/write_5__unplug'
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build/sweep}"
preset="${PRESET:-default}"
mkdir -p "$build"
log="$build/sweep-build.log"
echo "Building sweep_test ($preset preset in $build, log: $log) ..."
if ! { cmake --preset "$preset" -B "$build" -DRK_BUILD_BENCH=OFF &&
        cmake --build "$build" -j 6 --target sweep_test; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "sweep.sh: the build failed; the whole log is $log" >&2
    exit 1
fi
exec python3 tests/app/sweep/sweep_run.py "$build/tests/app/sweep/sweep_test" \
    --shards "${SHARDS:-48}" "$@"
