#!/usr/bin/python3
"""The emulated driver daemon under load, for scripts/bench-daemon.sh. With 40 devices plugged,
bench/DaemonLoad.cpp's flooding client floods the daemon for 10 s while a second client asks for
`status` every 50 ms and the terminal updater (under tmux) updates the first device. Beside it,
as peers measured in the same run: the same status client and a whole update without the flood.
Then the daemon answers 10 million driver calls, and is sent SIGTERM during a burst.

    daemon_load.py RK7700_EMU UPDATER_TUI DAEMON_LOAD

Goals: p99 status latency under the flood <= 50 ms; the update succeeds within 1.05 of its
floor; RSS after 10 million calls <= 64 MiB; SIGTERM ends the daemon within 100 ms.
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e_support import (CONNECTED_OLD, SUCCESS, UPDATE_WAIT, Daemon, Failure,  # noqa: E402
                         Tmux, eventually, remove_stale_flag)
from idle_cost import cpu_seconds  # noqa: E402

DEVICES = 40
FLOOD_SECONDS = 10
STATUS_INTERVAL_MS = 50
CALLS = 10_000_000
LATENCY = re.compile(r"median ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms")


def rss_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise Failure(f"no VmRSS for process {pid}")


class Load:
    """The benchmark's clients, run with the daemon's runtime folder."""

    def __init__(self, program, daemon):
        self.program = program
        self.env = daemon.env

    def start(self, *arguments):
        return subprocess.Popen([self.program, *map(str, arguments)], env=self.env,
                                stdout=subprocess.PIPE, text=True)

    @staticmethod
    def output(process):
        out, _ = process.communicate()
        if process.returncode != 0:
            raise Failure(f"daemon_load ended with status {process.returncode}: {out}")
        return out.strip()

    def run(self, *arguments):
        return self.output(self.start(*arguments))


def latency(line):
    match = LATENCY.search(line)
    if not match:
        raise Failure(f"no latency in {line!r}")
    return tuple(float(value) for value in match.groups())


def replug(daemon, others):
    """Every device out, then a fresh RK-7700 on 1.00 first, so that the updater takes it, and
    the others back in."""
    daemon.run("unplug", "--all")
    daemon.plug_rk7700()
    for device in others:
        daemon.run("plug", device)


def timed_update(tmux, name, updater, daemon, meanwhile=lambda: None):
    """Seconds from the key press to the success message; `meanwhile()` starts just before."""
    pane = tmux.start(name, updater, {"XDG_RUNTIME_DIR": daemon.runtime})
    try:
        pane.status_is(CONNECTED_OLD)
        meanwhile()
        start = time.monotonic()
        pane.keys("u")
        ended = eventually(lambda: (lambda line: line if line == SUCCESS or "ailed" in line
                                    else None)(pane.status_line()),
                           "the update to end", UPDATE_WAIT, interval=0.005)
        seconds = time.monotonic() - start
        if ended != SUCCESS:
            raise Failure(f"the update failed: {ended}")
        pane.keys("q")
        pane.exit_status()
        return seconds
    finally:
        if pane.end():
            remove_stale_flag()


def sigterm_during_burst(daemon, load):
    """Milliseconds from SIGTERM, sent while the flood runs, to the daemon's exit; and whether
    its socket and lock file are gone."""
    flood = load.start("flood", 5)
    time.sleep(1.0)
    process, daemon.process = daemon.process, None
    start = time.monotonic()
    process.send_signal(signal.SIGTERM)
    process.wait()
    took = (time.monotonic() - start) * 1000
    flood.communicate()
    folder = os.path.join(daemon.runtime, "rk7700-emu")
    cleaned = not any(os.path.exists(os.path.join(folder, name))
                      for name in ("driver.sock", "daemon.lock"))
    if process.returncode != 0:
        raise Failure(f"the daemon ended with status {process.returncode}")
    return took, cleaned


def bench(emu, updater, program):
    with Daemon(emu) as daemon, Tmux("bench-daemon") as tmux:
        pid = daemon.process.pid
        load = Load(program, daemon)
        floor = int(load.run("floor")) / 1000
        others = [daemon.run("plug").strip() for _ in range(DEVICES - 1)]
        replug(daemon, others)
        rss_start = rss_mib(pid)

        quiet_latency = latency(load.run("latency", 3, STATUS_INTERVAL_MS))
        quiet_update = timed_update(tmux, "quiet", updater, daemon)

        replug(daemon, others)
        clients = {}

        def start_flood():
            clients["cpu"] = (cpu_seconds(pid), time.monotonic())
            clients["latency"] = load.start("latency", FLOOD_SECONDS, STATUS_INTERVAL_MS)
            clients["flood"] = load.start("flood", FLOOD_SECONDS)
            time.sleep(0.2)  # the flood under way

        loaded_update = timed_update(tmux, "loaded", updater, daemon, start_flood)
        flood = load.output(clients["flood"])
        loaded_latency = latency(load.output(clients["latency"]))
        cpu_start, clock = clients["cpu"]
        cpu_share = (cpu_seconds(pid) - cpu_start) / (time.monotonic() - clock) * 100
        rss_end = rss_mib(pid)

        calls = load.run("calls", CALLS)
        rss_calls = rss_mib(pid)
        sigterm, cleaned = sigterm_during_burst(daemon, load)

    def shown(values):
        return "median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms".format(*values)

    print(flood)
    print(f"status every {STATUS_INTERVAL_MS} ms, quiet:       {shown(quiet_latency)}")
    print(f"status every {STATUS_INTERVAL_MS} ms, under flood: {shown(loaded_latency)} "
          f"(goal p99 <= 50 ms)")
    print(f"update quiet:       {quiet_update:.3f} s, ratio {quiet_update / floor:.4f} to the floor "
          f"of {floor:.3f} s")
    print(f"update under flood: {loaded_update:.3f} s, ratio {loaded_update / floor:.4f} "
          f"(goal <= 1.05), {loaded_update / quiet_update:.4f} of the quiet one")
    print(f"daemon: {cpu_share:.1f} % of one core during the flood; RSS {rss_start:.1f} MiB at the "
          f"start, {rss_end:.1f} MiB at the end")
    print(f"{calls}; RSS after them: {rss_calls:.1f} MiB (goal <= 64 MiB)")
    print(f"SIGTERM during a burst: {sigterm:.1f} ms to exit (goal <= 100 ms); socket and lock "
          f"file removed: {'yes' if cleaned else 'NO'}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        bench(*sys.argv[1:])
    except Failure as failure:
        sys.exit(f"FAILED: {failure}")
