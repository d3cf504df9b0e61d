#!/usr/bin/python3
"""The idle cost of an updater executable: its CPU time over 10 s windows while it shows an
attached RK-7700 and nobody touches it, and its peak memory (VmHWM). The emulated driver daemon
runs in a scratch runtime folder; its own CPU time over the same windows is given beside.

    idle_cost.py tui UPDATER_TUI RK7700_EMU [ROUNDS]
        the terminal updater in a tmux pane of its own
    idle_cost.py gtk UPDATER RK7700_EMU [ROUNDS]
        the GTK updater with the accessibility bridge on, as on a desktop; run it inside an X
        server and a private D-Bus session:
        xvfb-run -a dbus-run-session -- /usr/bin/python3 idle_cost.py gtk ...

Prints one line per window and, last, one line "RESULT mode cpu_percent_median vmhwm_kib
daemon_cpu_percent_median". The goal is under 1 % of one core.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e_support import (CONNECTED_OLD, Daemon, Failure, Tmux, end_process,  # noqa: E402
                         remove_stale_flag)

WINDOW = 10.0  # seconds of idleness per measurement
SETTLE = 2.0  # after the device is shown, before the first window


def cpu_seconds(pid):
    """CPU time of every thread of `pid`, in seconds (scheduler statistics, in ns)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat", encoding="ascii") as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return total / 1e9


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure(f"no VmHWM for process {pid}")


def measure(mode, updater_pid, daemon_pid, rounds):
    time.sleep(SETTLE)
    shares, daemon_shares = [], []
    for round_number in range(1, rounds + 1):
        start, daemon_start, clock = (cpu_seconds(updater_pid), cpu_seconds(daemon_pid),
                                      time.monotonic())
        time.sleep(WINDOW)
        elapsed = time.monotonic() - clock
        share = (cpu_seconds(updater_pid) - start) / elapsed * 100
        daemon_share = (cpu_seconds(daemon_pid) - daemon_start) / elapsed * 100
        shares.append(share)
        daemon_shares.append(daemon_share)
        print(f"{mode} window {round_number}: updater {share:.3f} % of one core, "
              f"daemon {daemon_share:.3f} % over {elapsed:.1f} s")
    print(f"RESULT {mode} {statistics.median(shares):.3f} {peak_memory_kib(updater_pid)} "
          f"{statistics.median(daemon_shares):.3f}")


def idle_tui(updater, emu, rounds):
    with Daemon(emu) as daemon, Tmux("idle") as tmux:
        daemon.plug_rk7700()
        pane = tmux.start("updater", updater, {"XDG_RUNTIME_DIR": daemon.runtime})
        try:
            pane.status_is(CONNECTED_OLD)
            measure("tui", pane.pid, daemon.process.pid, rounds)
            pane.keys("q")
            pane.exit_status()
        finally:
            if pane.end():
                remove_stale_flag()


def idle_gtk(updater, emu, rounds):
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    process = None
    try:
        with Daemon(emu) as daemon:
            import pyatspi  # after the bus is up: the import connects to it
            from gi.repository import Atspi, GLib
            from gtk_update_check import Window

            daemon.plug_rk7700()
            env = dict(daemon.env, GNOME_ACCESSIBILITY="1")
            env.pop("NO_AT_BRIDGE", None)
            process = subprocess.Popen([updater], env=env)
            # The window the GTK check finds, by its title and its status bar.
            Window(pyatspi, Atspi, GLib).status_is(CONNECTED_OLD)
            measure("gtk", process.pid, daemon.process.pid, rounds)
    finally:
        killed = process is not None and process.poll() is None
        end_process(process)
        end_process(launcher)
        if killed:
            remove_stale_flag()


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in ("tui", "gtk"):
        sys.exit(__doc__)
    mode, updater, emu = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) == 5 else 3
    try:
        (idle_tui if mode == "tui" else idle_gtk)(updater, emu, rounds)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
