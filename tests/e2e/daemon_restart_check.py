#!/usr/bin/env python3
"""The emulated driver daemon restarted while the terminal updater is idle: the device leaves the
window when the daemon stops, and comes back when the daemon is up again with the device plugged
in. The updater neither ends nor hangs meanwhile, and q still quits it.

Usage: daemon_restart_check.py UPDATER_TUI RK7700_EMU
"""

import sys

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, Daemon, Failure, Tmux, remove_stale_flag)


def main(updater, emu):
    killed = False
    with Daemon(emu) as daemon, Tmux("restart") as tmux:
        daemon.plug_rk7700()
        pane = tmux.start("updater", updater, {"XDG_RUNTIME_DIR": daemon.runtime})
        try:
            pane.status_is(CONNECTED_OLD)
            for _ in range(2):
                daemon.stop()
                pane.status_is(NOT_DETECTED)
                daemon.start()
                daemon.plug_rk7700()
                pane.status_is(CONNECTED_OLD)
            pane.keys("q")
            status = pane.exit_status()
            if status != 0:
                raise Failure(f"the updater ended with status {status}")
        except Failure as failure:
            print(f"FAIL: {failure}\n--- screen ---\n{pane.screen()}")
            print(f"--- daemon ---\n{daemon.daemon_log()}")
            return 1
        finally:
            killed = pane.end()
    if killed:
        remove_stale_flag()
    print("daemon restart: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: daemon_restart_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(sys.argv[1], sys.argv[2]))
