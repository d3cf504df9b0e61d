#!/usr/bin/env python3
"""The updater-active flag as another program of the driver package sees it: fwUpdaterActive()
in a separate process (the flag probe) is true while the terminal updater runs, with and without
a device, and false once it has quit.

Usage: flag_check.py UPDATER_TUI RK7700_EMU FLAG_PROBE
"""

import sys

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, Daemon, Failure, Tmux, eventually,
                         flag_active, remove_stale_flag)


def main(updater, emu, probe):
    killed = False
    with Daemon(emu) as daemon, Tmux("flag") as tmux:
        # Another engineer's or user's updater may hold the flag for a while; wait it out.
        eventually(lambda: not flag_active(probe), "no updater to be active before the start")
        pane = tmux.start("updater", updater, {"XDG_RUNTIME_DIR": daemon.runtime})
        try:
            pane.status_is(NOT_DETECTED)
            if not flag_active(probe):
                raise Failure("no updater is reported active while one runs without a device")
            daemon.plug_rk7700()
            pane.status_is(CONNECTED_OLD)
            if not flag_active(probe):
                raise Failure("no updater is reported active while one runs with a device")
            pane.keys("q")
            status = pane.exit_status()
            if status != 0:
                raise Failure(f"the updater ended with status {status}")
            eventually(lambda: not flag_active(probe), "the flag to be cleared after the quit")
        except Failure as failure:
            print(f"FAIL: {failure}\n--- screen ---\n{pane.screen()}")
            return 1
        finally:
            killed = pane.end()
    if killed:
        remove_stale_flag()
    print("updater-active flag: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: flag_check.py UPDATER_TUI RK7700_EMU FLAG_PROBE")
    sys.exit(main(*sys.argv[1:]))
