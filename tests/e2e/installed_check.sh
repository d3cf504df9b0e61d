#!/usr/bin/env bash
# The installed program: `cmake --install` into a scratch prefix (or a prefix given, such as the
# packages unpacked), then the terminal updater and the emulated driver from that prefix, started
# from /, find their resources (the firmware image gives the window title and the device its
# status line) and meet each other; the command-line updater finds its image too (without a
# daemon it then finds no device: status 4, where a missing image would give 1). No installed
# updater carries the tests' updater-active flag key, and no installed program the tests' time
# scale.
# Usage: installed_check.sh BUILD_DIR PYTHON
#        installed_check.sh --prefix PREFIX PYTHON
set -euo pipefail
checks="$(cd "$(dirname "$0")" && pwd)"
if [ "$1" = "--prefix" ]; then
    prefix="$2"
    shift 2
else
    prefix="$(mktemp -d /tmp/rk-e2e-install-XXXXXX)"
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$1" --prefix "$prefix" >/dev/null
    shift
fi
# The installed updaters take the machine's updater-active flag key, never the tests' keys.
for program in "$prefix"/bin/rk7700-updater*; do
    if grep -qa RK_UPDATER_FLAG_KEY "$program"; then
        echo "FAIL: $program carries the tests' updater-active flag key"
        exit 1
    fi
done
# Nor the tests' time scale: they keep every delay exact. A program that read RK_TIME_SCALE would
# refuse the scale 0 at its start with status 2, which would fail every check below.
for program in "$prefix"/bin/rk7700-*; do
    if grep -qa RK_TIME_SCALE "$program"; then
        echo "FAIL: $program carries the tests' time scale"
        exit 1
    fi
done
export RK_TIME_SCALE=0
cd /
"$1" "$checks/daemon_restart_check.py" "$prefix/bin/rk7700-updater-tui" "$prefix/bin/rk7700-emu"
runtime="$(mktemp -d /tmp/rk-e2e-runtime-XXXXXX)"
status=0
XDG_RUNTIME_DIR="$runtime" "$prefix/bin/rk7700-updater-cli" list 2>/dev/null || status=$?
rm -rf "$runtime"
[ "$status" -eq 4 ] || { echo "FAIL: the installed rk7700-updater-cli list: status $status, not 4"; exit 1; }
