#!/usr/bin/env bash
# Builds the emulated driver daemon, the terminal updater and the benchmark's clients, and
# measures the daemon under load (bench/daemon_load.py): with 40 devices plugged, one client floods
# it for 10 s while another asks for `status` every 50 ms and the terminal updater runs a whole
# update; then 10 million driver calls, and SIGTERM during a burst. Prints the status latency
# (median, p99, max), the update's duration against its floor, the daemon's CPU and RSS, its RSS
# after the calls and how long SIGTERM takes, each beside a quiet peer or its goal: p99 <= 50 ms,
# update within 1.05 of its floor, RSS <= 64 MiB, SIGTERM <= 100 ms.
# Usage: [BUILD_DIR=dir] [JOBS=n] scripts/bench-daemon.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench-daemon}"

cmake --preset default -B "$build" -DRK_BUILD_TESTS=OFF -DRK_WERROR=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target rk7700-emu rk7700-updater-tui daemon_load \
    >/dev/null

/usr/bin/python3 bench/daemon_load.py \
    "$build/emulator/daemon/rk7700-emu" "$build/app/rk7700-updater-tui" "$build/bench/daemon_load"
