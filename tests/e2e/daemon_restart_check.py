#!/usr/bin/env python3
"""The emulated driver daemon restarted while the terminal updater is idle: the device leaves the
window when the daemon stops, and the hint line says that no driver is running; both come
back as they were when the daemon is up again with the device plugged in. The updater neither
ends nor hangs meanwhile, and q still quits it.

Usage: daemon_restart_check.py UPDATER_TUI RK7700_EMU
"""

import sys

from e2e_support import CONNECTED_OLD, NOT_DETECTED, eventually, run_terminal_updater

NOT_RUNNING = ("No RK-7700 driver is running: start the emulated one with "
               "\"rk7700-emu serve\".")


def check_restarts(daemon, pane):
    pane.status_is(CONNECTED_OLD)
    for _ in range(2):
        daemon.stop()
        pane.status_is(NOT_DETECTED)
        pane.shows(NOT_RUNNING)
        daemon.start()
        daemon.plug_rk7700()
        pane.status_is(CONNECTED_OLD)
        eventually(lambda: NOT_RUNNING not in pane.screen(),
                   "the hint line to drop the driver's absence")


def main(updater, emu):
    status = run_terminal_updater("restart", updater, emu, check_restarts,
                                  prepare=lambda daemon: daemon.plug_rk7700())
    if status == 0:
        print("daemon restart: all checks passed")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: daemon_restart_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(sys.argv[1], sys.argv[2]))
