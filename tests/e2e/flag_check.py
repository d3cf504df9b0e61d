#!/usr/bin/env python3
"""The updater-active flag as another program of the driver package sees it: fwUpdaterActive()
in a separate process (the flag probe) is true while the terminal updater runs, with and without
a device, and false once it has quit.

Usage: flag_check.py UPDATER_TUI RK7700_EMU FLAG_PROBE
"""

import sys

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, Failure, eventually, flag_active,
                         run_terminal_updater)


def main(updater, emu, probe):
    def wait_for_no_updater(daemon):
        # Another engineer's or user's updater may hold the flag for a while; wait it out.
        eventually(lambda: not flag_active(probe), "no updater to be active before the start")

    def check_flag(daemon, pane):
        pane.status_is(NOT_DETECTED)
        if not flag_active(probe):
            raise Failure("no updater is reported active while one runs without a device")
        daemon.plug_rk7700()
        pane.status_is(CONNECTED_OLD)
        if not flag_active(probe):
            raise Failure("no updater is reported active while one runs with a device")

    status = run_terminal_updater(
        "flag", updater, emu, check_flag, prepare=wait_for_no_updater,
        after_quit=lambda: eventually(lambda: not flag_active(probe),
                                      "the flag to be cleared after the quit"))
    if status == 0:
        print("updater-active flag: all checks passed")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: flag_check.py UPDATER_TUI RK7700_EMU FLAG_PROBE")
    sys.exit(main(*sys.argv[1:]))
