#!/usr/bin/python3
"""A signal from outside ends an updater as closing its window does, in either front end.

SIGTERM while idle with an RK-7700 attached: the updater quits with exit status 0, re-plugs the
device on its way out (the device is armed to stay away after a re-plug, so that `status` shows
that it dropped off) and leaves no updater-active segment behind. SIGINT while the blocks are
written or verified, before the commit: the update fails (the device still runs 1.00 and was
given up without a re-plug) and the updater quits with exit status 0 once the procedure has
ended, again without a segment.
Without a place to show its window (no terminal, no display) the updater says so in one line on
standard error and still quits on SIGTERM, with exit status 0 and without a segment.

Usage: signal_check.py tui UPDATER_TUI RK7700_EMU
       signal_check.py gtk UPDATER RK7700_EMU
The GTK check runs inside an X server and a private D-Bus session, as gtk_update_check.py does.
Both run in real time (no RK_TIME_SCALE), so that the write and the verification stand long
enough for the signal to land before the commit.
"""

import contextlib
import os
import signal
import subprocess
import sys

from e2e_support import (CONNECTED_OLD, NOT_DETECTED, UPDATE_WAIT, WAIT, Daemon, Failure, Tmux,
                         end_process, eventually, flag_segments, holds_flag, remove_stale_flag,
                         start_accessibility_bus)

# The texts of the steps before the commit, which a quit still cancels.
CANCELLABLE = (CONNECTED_OLD + " - writing", CONNECTED_OLD + " - verifying")


class TerminalUpdater:
    """The terminal updater in a tmux pane of its own."""

    def __init__(self, tmux, program, daemon, name):
        self.pane = tmux.start(name, program, {"XDG_RUNTIME_DIR": daemon.runtime})
        self.pid = self.pane.pid

    def wait_ready(self):
        self.pane.status_is(NOT_DETECTED)

    def status_is(self, text):
        self.pane.status_is(text)

    def status_among(self, texts):
        eventually(lambda: self.pane.status_line() in texts,
                   lambda: f"the status line to read one of {texts} "
                           f"(it reads {self.pane.status_line()!r})")

    def flash(self):
        self.pane.keys("u")

    def exit_status(self, timeout):
        return self.pane.exit_status(timeout)

    def end(self):
        return self.pane.end()

    def describe(self):
        return "--- screen ---\n" + self.pane.screen()


class GtkUpdater:
    """The GTK updater, seen through the accessibility bus (gtk_update_check.Window)."""

    def __init__(self, atspi, program, daemon):
        self.atspi = atspi
        env = dict(daemon.env, GNOME_ACCESSIBILITY="1")
        env.pop("NO_AT_BRIDGE", None)
        self.process = subprocess.Popen([program], env=env)
        self.pid = self.process.pid
        self.window = None

    def wait_ready(self):
        from gtk_update_check import Window

        self.window = Window(*self.atspi)
        self.window.status_is(NOT_DETECTED)

    def status_is(self, text):
        self.window.status_is(text)

    def status_among(self, texts):
        eventually(lambda: self.window.pump() or self.window.status_text() in texts,
                   lambda: f"the status line to read one of {texts} "
                           f"(it reads {self.window.status_text()!r})")

    def flash(self):
        eventually(lambda: self.window.sensitive(self.window.flash),
                   "the flash button to be enabled")
        self.window.press(self.window.flash)

    def exit_status(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the updater still runs {timeout} s after the signal") from None

    def end(self):
        running = self.process.poll() is None
        end_process(self.process)
        return running

    @staticmethod
    def describe():
        return ""


@contextlib.contextmanager
def terminal_front_end(program):
    with Tmux("signals") as tmux:
        yield lambda daemon, name: TerminalUpdater(tmux, program, daemon, name)


@contextlib.contextmanager
def gtk_front_end(program):
    launcher = start_accessibility_bus()
    try:
        import pyatspi  # after the bus is up: the import connects to it
        from gi.repository import Atspi, GLib

        yield lambda daemon, name: GtkUpdater((pyatspi, Atspi, GLib), program, daemon)
    finally:
        end_process(launcher)


def expect_clean_end(updater, timeout):
    status = updater.exit_status(timeout)
    if status != 0:
        raise Failure(f"the updater ended with status {status}")
    if holds_flag(updater.pid):
        raise Failure("the updater left its updater-active segment behind")


def check_terminated(daemon, updater):
    device = daemon.plug_rk7700()
    daemon.run("fault", device, "stay-away-after-replug")
    updater.status_is(CONNECTED_OLD)
    if not holds_flag(updater.pid):
        raise Failure("the running updater holds no updater-active segment")
    os.kill(updater.pid, signal.SIGTERM)
    expect_clean_end(updater, WAIT)
    if daemon.plugged(device):
        raise Failure("the updater did not re-plug the device on its way out")


def check_interrupted(daemon, updater):
    device = daemon.plug_rk7700()
    updater.status_is(CONNECTED_OLD)
    updater.flash()
    updater.status_among(CANCELLABLE)
    os.kill(updater.pid, signal.SIGINT)
    expect_clean_end(updater, UPDATE_WAIT)
    # The cancelled update kept the device, which the updater releases to the system as it quits
    # (a re-plug): it comes back on its old firmware.
    eventually(lambda: daemon.plugged(device), "the device to be back after its release")
    if daemon.firmware(device) != "1.00":
        raise Failure(f"after the interrupted update the device runs {daemon.firmware(device)}")


NO_WINDOW = {
    "tui": "standard input and output must be a terminal",
    "gtk": "cannot open the display; run rk7700-updater-tui in a terminal instead",
}


def check_without_window(kind, program, daemon):
    env = dict(daemon.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        eventually(lambda: holds_flag(process.pid) or process.poll() is not None,
                   "the updater to set the updater-active flag")
        if process.poll() is not None:
            raise Failure("the updater without a window ended by itself: "
                          f"{process.stderr.read()!r}")
        os.kill(process.pid, signal.SIGTERM)
        out, err = process.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("the updater without a window did not end on SIGTERM") from None
    finally:
        end_process(process)
    expected = f"{os.path.basename(program)}: {NO_WINDOW[kind]}"
    if err.splitlines() != [expected] or out:
        raise Failure(f"without a window the updater wrote {out!r} and {err!r}, not {expected!r}")
    if process.returncode != 0:
        raise Failure(f"the updater without a window ended with status {process.returncode}")
    if holds_flag(process.pid):
        raise Failure("the updater without a window left its updater-active segment behind")


def wait_for_free_flag():
    # Another engineer's or user's updater may hold the flag for a while; wait it out, so that
    # the updater started here is the one that holds it.
    remove_stale_flag()
    eventually(lambda: not flag_segments(), "no other updater to be active")


def main(kind, program, emu):
    front_end = {"tui": terminal_front_end, "gtk": gtk_front_end}[kind]
    with Daemon(emu) as daemon, front_end(program) as start:
        for check in (check_terminated, check_interrupted):
            wait_for_free_flag()
            updater = start(daemon, check.__name__)
            try:
                updater.wait_ready()
                check(daemon, updater)
            except Failure as failure:
                print(f"FAIL ({check.__name__}): {failure}\n{updater.describe()}")
                print(f"--- daemon ---\n{daemon.daemon_log()}")
                return 1
            finally:
                if updater.end():
                    remove_stale_flag()
        wait_for_free_flag()
        try:
            check_without_window(kind, program, daemon)
        except Failure as failure:
            print(f"FAIL (check_without_window): {failure}")
            return 1
        finally:
            remove_stale_flag()
    print(f"signals to the {kind} updater: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("tui", "gtk"):
        sys.exit("usage: signal_check.py tui|gtk UPDATER RK7700_EMU")
    sys.exit(main(*sys.argv[1:]))
