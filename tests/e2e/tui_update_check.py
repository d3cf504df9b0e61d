#!/usr/bin/env python3
"""The terminal updater under tmux against its own emulated driver daemon, driven by keys.

Success: an RK-7700 on 1.00 is updated to 1.01 and returns from its re-plug with its port and
serial number; unplugging it ends the message, plugging it back shows it on 1.01. Failure: the write of block 5 fails; the updater ends in the failure message
and the device still runs 1.00. Finally q quits the updater with exit status 0.

Usage: tui_update_check.py UPDATER_TUI RK7700_EMU
"""

import sys

from e2e_support import (CONNECTED_NEW, CONNECTED_OLD, FLASH_FAILED, SUCCESS, UPDATE_WAIT,
                         Failure, eventually, run_terminal_updater)


def check_success(daemon, pane):
    device = daemon.plug_rk7700()
    identity = daemon.identity(device)
    pane.status_is(CONNECTED_OLD)
    pane.keys("u")
    pane.status_is(SUCCESS, UPDATE_WAIT)
    if daemon.firmware(device) != "1.01":
        raise Failure(f"after the update the device runs {daemon.firmware(device)}")
    if daemon.identity(device) != identity:
        raise Failure(f"the device returned from its re-plug as {daemon.identity(device)}, "
                      f"not {identity} (port, serial number)")
    daemon.run("unplug", device)
    # The message ends with the device's removal; the updater empties the status line at about
    # the moment the removal shows "Device not detected.", so either may remain.
    eventually(lambda: pane.status_line() in ("", "Device not detected."),
               lambda: f"the message to end after the unplug (status {pane.status_line()!r})")
    pane.shows("[ Update Firmware ]")
    daemon.run("plug", device)
    pane.status_is(CONNECTED_NEW)
    daemon.run("unplug", device)
    pane.status_is("Device not detected.")


def check_failure(daemon, pane):
    device = daemon.plug_rk7700()
    daemon.run("fault", device, "fail-write", "5")
    pane.status_is(CONNECTED_OLD)
    pane.keys("u")
    pane.status_is(FLASH_FAILED, UPDATE_WAIT)
    # The description also goes to standard error, the same terminal: held while the window is
    # drawn, it must not land in it.
    if "Write failed at address" in pane.screen():
        raise Failure("standard error was written into the window:\n" + pane.screen())
    if daemon.firmware(device) != "1.00":
        raise Failure(f"after the failed update the device runs {daemon.firmware(device)}")
    daemon.run("unplug", device)
    eventually(lambda: pane.status_line() != FLASH_FAILED, "the failure message to end")


def check_paths(daemon, pane):
    pane.shows("RK-7700 Firmware Updater   1.01 (kA)")
    pane.status_is("Device not detected.")
    check_success(daemon, pane)
    check_failure(daemon, pane)


def main(updater, emu):
    status = run_terminal_updater("tui", updater, emu, check_paths)
    if status == 0:
        print("terminal updater: all checks passed")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: tui_update_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(sys.argv[1], sys.argv[2]))
