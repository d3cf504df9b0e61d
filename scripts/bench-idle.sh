#!/usr/bin/env bash
# Builds the updater executables and the emulated driver, and measures their idle cost: the CPU
# time of rk7700-updater-tui (under tmux) and rk7700-updater (under Xvfb, with the accessibility
# bridge on) over 10 s windows while an RK-7700 is attached, and their peak memory (VmHWM).
# Reports the median of the windows; the goal is under 1 % of one core.
# Usage: [BUILD_DIR=dir] [ROUNDS=n] scripts/bench-idle.sh   (3 windows per front end by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/bench-idle}"
rounds="${ROUNDS:-3}"

cmake --preset default -B "$build" -DRK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target rk7700-updater rk7700-updater-tui rk7700-emu \
    >/dev/null

emu="$build/emulator/daemon/rk7700-emu"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
/usr/bin/python3 bench/idle_cost.py tui "$build/app/rk7700-updater-tui" "$emu" "$rounds" |
    tee -a "$results"
xvfb-run -a -s "-screen 0 800x600x24 -noreset" dbus-run-session -- /usr/bin/python3 bench/idle_cost.py \
    gtk "$build/app/rk7700-updater" "$emu" "$rounds" 2>/dev/null | tee -a "$results"

awk '$1 == "RESULT" {
    printf "%-4s idle: %.3f %% of one core (median, goal < 1 %%), ratio to goal %.3f, " \
           "peak memory %.1f MiB; daemon %.3f %%\n", $2, $3, $3 / 1.0, $4 / 1024, $5
}' "$results"
