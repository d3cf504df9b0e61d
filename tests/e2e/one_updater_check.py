#!/usr/bin/env python3
"""The terminal updater as the only one of its kind, and with an image it must not write.

A second updater started while one runs says "Another firmware updater is running.", never
takes the device, and q ends it with status 0 while the first goes on. An updater killed with
SIGKILL leaves its updater-active segment behind; the next updater removes it, takes the flag and
adopts the device. An updater whose firmware image is damaged says so in one line on standard
error, never reaches the window, and exits with status 1.

Usage: one_updater_check.py UPDATER_TUI RK7700_EMU
"""

import os
import shutil
import sys
import tempfile

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, Daemon, Failure, Tmux, eventually,
                         holds_flag, remove_stale_flag)

ANOTHER = "Another firmware updater is running."


def start(tmux, name, updater, daemon, stderr=None):
    return tmux.start(name, updater, {"XDG_RUNTIME_DIR": daemon.runtime}, stderr=stderr)


def check_second_updater(tmux, updater, daemon):
    first = start(tmux, "first", updater, daemon)
    first.status_is(NOT_DETECTED)
    second = start(tmux, "second", updater, daemon)
    second.status_is(ANOTHER)
    daemon.plug_rk7700()
    first.status_is(CONNECTED_OLD)
    if second.status_line() != ANOTHER:
        raise Failure(f"the second updater took the device: {second.status_line()!r}")
    second.keys("q")
    if second.exit_status() != 0:
        raise Failure("the second updater did not end with status 0")
    if not holds_flag(first.pid):
        raise Failure("the first updater lost its flag to the second")
    return first


def check_killed_updater(tmux, updater, daemon, killed):
    os.kill(killed.pid, 9)
    killed.exit_status()
    if not holds_flag(killed.pid):
        raise Failure("the killed updater's segment is gone already; nothing to take over")
    third = start(tmux, "third", updater, daemon)
    third.status_is(CONNECTED_OLD)
    eventually(lambda: holds_flag(third.pid), "the next updater to take the flag over")
    third.keys("q")
    if third.exit_status() != 0:
        raise Failure("the updater that took the flag over did not end with status 0")


def check_damaged_image(tmux, updater, daemon):
    scratch = tempfile.mkdtemp(prefix="rk-e2e-image-")
    try:
        copy = os.path.join(scratch, os.path.basename(updater))
        shutil.copy2(updater, copy)
        shutil.copytree(os.path.join(os.path.dirname(updater), "resources"),
                        os.path.join(scratch, "resources"))
        image = os.path.join(scratch, "resources", "rk7700_v101.bin")
        with open(image, "r+b") as file:
            file.seek(8 + 1000)  # in the body's filler
            byte = file.read(1)
            file.seek(8 + 1000)
            file.write(bytes([byte[0] ^ 0xFF]))
        errors = os.path.join(scratch, "stderr")
        pane = start(tmux, "damaged", copy, daemon, stderr=errors)
        status = pane.exit_status()
        with open(errors, encoding="utf-8") as file:
            lines = file.read().splitlines()
        if status != 1:
            raise Failure(f"the updater with a damaged image ended with status {status}")
        if len(lines) != 1 or "rk7700_v101.bin is damaged" not in lines[0]:
            raise Failure(f"not one line naming the damage on standard error: {lines!r}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main(updater, emu):
    with Daemon(emu) as daemon, Tmux("one") as tmux:
        try:
            first = check_second_updater(tmux, updater, daemon)
            check_killed_updater(tmux, updater, daemon, first)
            check_damaged_image(tmux, updater, daemon)
        except Failure as failure:
            print(f"FAIL: {failure}\n--- daemon ---\n{daemon.daemon_log()}")
            return 1
        finally:
            remove_stale_flag()
    print("one updater at a time: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: one_updater_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(sys.argv[1], sys.argv[2]))
