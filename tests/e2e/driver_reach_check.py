#!/usr/bin/env python3
"""What the terminal updater says of a driver that does not let it in. A daemon with two places,
each held by a silent subscriber of a process of its own, refuses the updater: the status line
gives the daemon's refusal and why, never "Device not detected.". Once a subscriber goes, the
updater comes in by itself and shows the device; q still quits it.

Usage: driver_reach_check.py UPDATER_TUI RK7700_EMU
"""

import os
import subprocess
import sys

from e2e_support import CONNECTED_OLD, NOT_DETECTED, Failure, eventually, run_terminal_updater

PLACES = 2
REFUSED = ("The emulated driver refused the connection: every one of its 2 places is held by a "
           "client subscribed to events, each of a process of its own.")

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


def main(updater, emu):
    subscribers = []

    def fill(daemon):
        daemon.plug_rk7700()
        subscribers.append(Subscribers(daemon))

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
    if len(sys.argv) != 3:
        sys.exit("usage: driver_reach_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(sys.argv[1], sys.argv[2]))
