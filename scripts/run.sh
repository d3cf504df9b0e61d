#!/usr/bin/env bash
# The main job: installs what is missing, builds the updaters (the window or the terminal one, and
# the command line) and the emulated driver, starts the emulated driver with one RK-7700 on
# firmware 1.00 (letter A) and opens the updater on it: the GTK window when a display is
# available, otherwise the terminal updater in this terminal.
# Ending the updater ends the emulated driver too; a driver that was already running is used as
# it is and left running.
# Usage: [BUILD_DIR=dir] scripts/run.sh   (the build folder, build/default when not given)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build/default}"
emu="$build/emulator/daemon/rk7700-emu"
flag_key=0x66777570

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    updater=rk7700-updater
elif [ -t 0 ] && [ -t 1 ]; then
    updater=rk7700-updater-tui
else
    echo "run.sh: no display (DISPLAY, WAYLAND_DISPLAY) and no terminal to show the updater in" >&2
    exit 1
fi

daemon_pid=""
updater_pid=""
updater_ended_well=""

# An updater that a signal ended leaves the updater-active segment behind, and every other
# program of the driver package would then see an updater for ever. A segment whose creator is
# gone is such a leftover: nobody else will remove it.
remove_leftover_flag() {
    local segment creator
    segment="$(ipcs -m | awk -v key="$flag_key" '$1 == key { print $2 }')"
    [ -n "$segment" ] || return 0
    creator="$(ipcs -m -p | awk -v id="$segment" '$1 == id { print $3 }')"
    if [ -n "$creator" ] && [ ! -d "/proc/$creator" ]; then
        ipcrm -m "$segment" 2>/dev/null || true
    fi
}

stop_process() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

cleanup() {
    [ -n "$updater_pid" ] && stop_process "$updater_pid"
    [ -n "$updater_ended_well" ] || remove_leftover_flag
    [ -n "$daemon_pid" ] && stop_process "$daemon_pid"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

scripts/install-deps.sh
mkdir -p "$build"
log="$build/run-build.log"
echo "Building $updater and rk7700-emu (log: $log) ..."
if ! { cmake --preset default -B "$build" &&
        cmake --build "$build" -j "$(nproc)" --target "$updater" rk7700-updater-cli rk7700-emu; } \
    >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "run.sh: the build failed; the whole log is $log" >&2
    exit 1
fi

plugged_devices() {
    "$emu" status | awk '$2 == "plugged"' | wc -l
}

if "$emu" status >/dev/null 2>&1; then
    echo "Using the emulated driver that is already running."
else
    daemon_log="$build/rk7700-emu.log"
    "$emu" serve --demo >"$daemon_log" 2>&1 &
    daemon_pid=$!
    for _ in $(seq 100); do
        "$emu" status >/dev/null 2>&1 && break
        if ! kill -0 "$daemon_pid" 2>/dev/null; then
            cat "$daemon_log" >&2
            echo "run.sh: the emulated driver did not start" >&2
            daemon_pid=""
            exit 1
        fi
        sleep 0.1
    done
    if ! "$emu" status >/dev/null 2>&1; then
        echo "run.sh: the emulated driver does not answer; its log is $daemon_log" >&2
        exit 1
    fi
fi
if [ "$(plugged_devices)" -eq 0 ]; then
    device="$("$emu" plug --model RK-7700 --firmware 1.00 --letter A)"
    echo "Plugged in RK-7700 device $device on firmware 1.00."
fi

status=0
if [ "$updater" = rk7700-updater ]; then
    # In the background (and so deaf to Ctrl+C), so that the INT trap can end it and clean up.
    "$build/app/$updater" &
    updater_pid=$!
    wait "$updater_pid" || status=$?
    updater_pid=""
else
    # The terminal updater answers Ctrl+C itself (it closes the window once no update runs);
    # this script only waits for it to end.
    trap : INT
    "$build/app/$updater" || status=$?
    trap 'exit 130' INT
fi
[ "$status" -eq 0 ] && updater_ended_well=1
exit "$status"
