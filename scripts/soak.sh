#!/usr/bin/env bash
# Soak of the terminal updater: builds rk7700-updater-tui and rk7700-emu, then runs RUNS updates
# (30 when not given) under tmux, each with one disturbance drawn from SEED (a random one, printed,
# when not given): an emulator fault, an unplug and re-plug, or the daemon killed and restarted.
# Prints the runs' classes and a replayable line for each run to look at; fails when any run went
# wrong. Further arguments go to tests/e2e/soak.py, e.g. --only RUN to replay one run of SEED.
# The updater takes the machine-wide updater-active flag: run it in an IPC namespace of its own,
#   XDG_RUNTIME_DIR=/tmp/rt-soak unshare --ipc -- scripts/soak.sh 30
# Usage: [BUILD_DIR=dir] [PRESET=default|asan|tsan] scripts/soak.sh [RUNS] [SEED] [ARGUMENTS...]
#   (the build folder is build/PRESET; a BUILD_DIR of build/asan or build/tsan picks that preset)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build/${PRESET:-default}}"
preset="${PRESET:-$(basename "$build")}"
case "$preset" in
default | asan | tsan) ;;
*) preset=default ;;
esac

mkdir -p "$build"
log="$build/soak-build.log"
echo "Building rk7700-updater-tui and rk7700-emu ($preset preset in $build, log: $log) ..."
if ! { cmake --preset "$preset" -B "$build" &&
        cmake --build "$build" -j 6 --target rk7700-updater-tui rk7700-emu; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "soak.sh: the build failed; the whole log is $log" >&2
    exit 1
fi

runs="${1:-30}"
seed=()
[ $# -ge 2 ] && seed=(--seed "$2")
# Its programs keep real time; the soak would take a time scale for theirs.
unset RK_TIME_SCALE
exec python3 tests/e2e/soak.py "$build/app/rk7700-updater-tui" "$build/emulator/daemon/rk7700-emu" \
    --runs "$runs" "${seed[@]}" "${@:3}"
