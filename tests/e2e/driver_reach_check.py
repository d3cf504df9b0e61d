#!/usr/bin/env python3
"""What the updaters say of a driver that does not let them in.

Without a daemon, the command line's `list` and `update` end with status 4 and say, beside
"Device not detected.", that no driver is running and how to start the emulated one (the window
and the terminal updater are checked with the daemon stopped by their own checks).

A daemon with two places, each held by a silent subscriber of a process of its own, refuses
every newcomer: the terminal updater's status line and the command line give the daemon's
refusal and why, never "Device not detected.". Once a subscriber goes, the terminal updater
comes in by itself and shows the device; q still quits it.

Usage: driver_reach_check.py UPDATER_TUI UPDATER_CLI RK7700_EMU
"""

import os
import subprocess
import sys
import tempfile

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, Failure, c_locale, eventually,
                         run_terminal_updater)

PLACES = 2
REFUSED = ("The emulated driver refused the connection: every one of its 2 places is held by a "
           "client subscribed to events, each of a process of its own.")
NOT_RUNNING = ("No RK-7700 driver is running: start the emulated one with "
               "\"rk7700-emu serve\".")

# A client that subscribes to events and then says nothing: a frame of the client's Hello
# (type 1, magic "RK77", protocol version 2, subscribe), held open until its standard input ends.
SUBSCRIBER = """
import socket, struct, sys
link = socket.socket(socket.AF_UNIX)
link.connect(sys.argv[1])
body = bytes([1]) + struct.pack("<IHB", 0x37374B52, 2, 1)
link.sendall(struct.pack("<I", len(body)) + body)
print("subscribed", flush=True)
sys.stdin.read()
"""


class Subscribers:
    """PLACES silent subscribers, each a process of its own."""

    def __init__(self, daemon):
        socket_path = os.path.join(daemon.runtime, "rk7700-emu", "driver.sock")
        self.processes = []
        for _ in range(PLACES):
            process = subprocess.Popen([sys.executable, "-c", SUBSCRIBER, socket_path],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.processes.append(process)
            if process.stdout.readline().strip() != "subscribed":
                raise Failure("a subscriber could not connect")
        eventually(lambda: "refused the connection" in daemon.status_failure(),
                   "the daemon to hold every place")

    def end_one(self):
        process = self.processes.pop()
        process.stdin.close()
        process.wait()

    def end(self):
        while self.processes:
            self.end_one()


def run_cli(cli, runtime, *arguments):
    """The command line's exit status and the lines of its output and standard error."""
    env = c_locale(dict(os.environ, XDG_RUNTIME_DIR=runtime))
    result = subprocess.run([cli, *arguments], env=env, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    return result.returncode, (result.stdout + result.stderr).splitlines()


def check_cli(cli, runtime, told, untold=()):
    """`list` and `update --yes` end with status 4, saying every line of `told` and none of
    `untold` (an outcome line ends in its description)."""
    for arguments in (["list"], ["update", "--yes", "--no-wait"]):
        status, said = run_cli(cli, runtime, *arguments)
        heard = lambda line: any(each.endswith(line) for each in said)
        if status != 4 or not all(map(heard, told)) or any(map(heard, untold)):
            raise Failure(f"{' '.join(arguments)} without a driver to answer: status {status} "
                          f"and {said}, not 4 and {told}")


def main(updater, cli, emu):
    with tempfile.TemporaryDirectory(prefix="rk-e2e-") as runtime:
        os.chmod(runtime, 0o700)
        try:
            check_cli(cli, runtime, [NOT_DETECTED, NOT_RUNNING])
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1
    subscribers = []

    def fill(daemon):
        daemon.plug_rk7700()
        subscribers.append(Subscribers(daemon))
        # Before the terminal updater, whose flag would keep `update` from asking the driver.
        check_cli(cli, daemon.runtime, [REFUSED], [NOT_DETECTED])

    def check_refusal(daemon, pane):
        pane.shows(REFUSED.split(": ")[0])
        eventually(lambda: NOT_DETECTED not in pane.screen() and
                   " ".join(pane.view().status.split()) == REFUSED,
                   lambda: f"the status line to give the refusal; the screen:\n{pane.screen()}")
        subscribers[0].end_one()
        pane.status_is(CONNECTED_OLD)

    try:
        status = run_terminal_updater("reach", updater, emu, check_refusal, prepare=fill,
                                      places=PLACES)
    finally:
        for each in subscribers:
            each.end()
    if status == 0:
        print("driver reach: all checks passed")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: driver_reach_check.py UPDATER_TUI UPDATER_CLI RK7700_EMU")
    sys.exit(main(*sys.argv[1:]))
