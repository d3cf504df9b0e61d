#!/usr/bin/python3
"""Drives toolbox_gtk_probe in a real window through the accessibility bus (AT-SPI).

Run inside an X server and a private D-Bus session, e.g.
    xvfb-run -a dbus-run-session -- /usr/bin/python3 atspi_check.py PROBE ARTIFACTS
The script starts the accessibility bus, starts the probe, finds its window and widgets by
their accessible names, has the probe's second thread change texts, enabling, visibility, the
title and the progress value, and checks that each change is shown, printing how long each took
(the probe prints the moment of each change on the steady clock, which time.monotonic_ns reads
too). It then presses buttons through the action interface and expects their commands, saves a
screenshot in ARTIFACTS and quits the probe through its menu.
"""

import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../e2e"))
from e2e_support import (WAIT, Failure, end_process, eventually,  # noqa: E402
                         start_accessibility_bus)

TITLE = "RK-7700 Firmware Updater"
ALT = 1 << 3  # the X modifier mask of Alt (Mod1)


class Probe:
    """The probe process: lines to its standard input, lines from its standard output."""

    def __init__(self, path):
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        env["GNOME_ACCESSIBILITY"] = "1"
        self.process = subprocess.Popen(
            [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        data = line if isinstance(line, bytes) else line.encode()
        self.process.stdin.write(data + b"\n")
        self.process.stdin.flush()

    def expect(self, prefix, timeout=WAIT):
        """The next line that starts with `prefix`; other lines are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the probe printed no '{prefix}' within {timeout} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"the probe ended before printing '{prefix}'")
            if line.startswith(prefix):
                return line

    def change(self, line):
        """Sends one change; the moment the probe made it, in ns of the steady clock."""
        self.send(line)
        return int(self.expect("changed ").split()[1])

    def finish(self, timeout=WAIT):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the probe did not end after its standard input was closed")


def retry(find, what, timeout=WAIT):
    """The first non-empty result of `find`, asked again until `timeout` has passed; an exception
    counts as no result yet."""
    def found():
        try:
            return find()
        except Exception:  # a bus or an application that is still coming up
            return None
    return eventually(found, f"{what} on the accessibility bus", timeout, 0.1)


def main(probe_path, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    launcher = probe = None
    try:
        launcher = start_accessibility_bus()
        import pyatspi  # after the bus is up: the import connects to it
        from gi.repository import Atspi

        def key(letter):
            Atspi.generate_keyboard_event(ord(letter), None, Atspi.KeySynthType.SYM)

        def alt_key(letter):
            Atspi.generate_keyboard_event(ALT, None, Atspi.KeySynthType.LOCKMODIFIERS)
            key(letter)
            Atspi.generate_keyboard_event(ALT, None, Atspi.KeySynthType.UNLOCKMODIFIERS)

        def fresh(accessible):
            accessible.clear_cache()
            return accessible

        def has_state(accessible, state):
            return fresh(accessible).getState().contains(state)

        def find_frame():
            for app in pyatspi.Registry.getDesktop(0):
                for window in app or []:
                    if window and window.getRoleName() == "frame" and window.name == TITLE:
                        return window
            return None

        def descendant(frame, name, role=None):
            return pyatspi.findDescendant(
                frame, lambda a: a.name == name and (role is None or a.getRoleName() == role))

        def press(accessible):
            actions = accessible.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
            return actions.doAction(names.index("click"))

        probe = Probe(probe_path)
        probe.expect("ready")
        frame = retry(find_frame, f"window '{TITLE}'")
        def labelled(accessible):
            """The accessibles that `accessible` is a label for."""
            return [relation.getTarget(i) for relation in fresh(accessible).getRelationSet()
                    if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR
                    for i in range(relation.getNTargets())]

        def status_line(frame):
            """The status bar: the status line has no name of its own."""
            return pyatspi.findDescendant(frame, lambda a: a.getRoleName() == "status bar")

        names = ["Update progress", "Update firmware", "Confirm message",
                 "Quit the updater", "Device settings", "HALVEN logo"]
        widgets = {name: retry(lambda n=name: descendant(frame, n), f"widget '{name}'")
                   for name in names}
        widgets["Status"] = retry(lambda: status_line(frame), "the status line")
        widgets["window"] = frame
        progress_label = retry(lambda: descendant(frame, "Progress:", "label"), "label 'Progress:'")
        if widgets["Update progress"] not in labelled(progress_label):
            raise Failure("the label 'Progress:' does not name the progress bar")

        text = lambda name: fresh(widgets[name]).queryText().getText(0, -1)
        value = lambda name: round(fresh(widgets[name]).queryValue().currentValue, 4)
        sensitive = lambda name: has_state(widgets[name], pyatspi.STATE_SENSITIVE)
        showing = lambda name: has_state(widgets[name], pyatspi.STATE_SHOWING)
        title = lambda: fresh(frame).name

        if text("Status") != "Device not detected.":
            raise Failure(f"the status line starts as '{text('Status')}'")
        if fresh(widgets["Status"]).name != text("Status"):
            raise Failure(f"the status line is named '{widgets['Status'].name}', not what it shows")
        if not showing("HALVEN logo"):
            raise Failure("the logo is not shown")

        # Each change is made on the probe's second thread; `seen` reads what the screen shows.
        steps = [
            ("text stxt:2 Writing block 5 of 112.", lambda: text("Status"),
             "Writing block 5 of 112."),
            ("value prgb:4 56", lambda: value("Update progress"), 0.5),
            ("enable push:3 0", lambda: sensitive("Update firmware"), False),
            ("enable push:3 1", lambda: sensitive("Update firmware"), True),
            ("show push:7 1", lambda: showing("Confirm message"), True),
            ("show push:7 0", lambda: showing("Confirm message"), False),
            ("enable push:10 0", lambda: sensitive("Quit the updater"), False),
            ("enable push:10 1", lambda: sensitive("Quit the updater"), True),
            ("title RK-7700 Firmware Updater   1.01", title, TITLE + "   1.01"),
            (b"text stxt:2 Caf\xe9 \xff", lambda: text("Status"), "Caf\ufffd \ufffd"),
            ("value prgb:4 112", lambda: value("Update progress"), 1.0),
            ("value prgb:4 28", lambda: value("Update progress"), 0.25),
            ("text stxt:2 Verifying block 28 of 112.", lambda: text("Status"),
             "Verifying block 28 of 112."),
        ]
        delays = []
        for line, seen, expected in steps:
            changed = probe.change(line)
            eventually(lambda: seen() == expected,
                       lambda: f"{line!r} to be shown as {expected!r} (it shows {seen()!r})",
                       interval=0.002)
            delay = (time.monotonic_ns() - changed) / 1e9
            delays.append(delay)
            print(f"{delay * 1000:7.1f} ms  {line!r}")
        print(f"delay from change to screen: max {max(delays) * 1000:.1f} ms, "
              f"mean {sum(delays) / len(delays) * 1000:.1f} ms over {len(delays)} changes")

        probe.change("text stxt:2 Writing block 56 of 112.")
        probe.change("value prgb:4 56")
        retry(lambda: value("Update progress") == 0.5, "half-full progress bar")
        extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{extents.width}x{extents.height}+{extents.x}+{extents.y}", "+repage",
                        os.path.join(artifacts, "toolbox_gtk_window.png")], check=True)

        pressed = time.monotonic()
        press(widgets["Update firmware"])
        probe.expect("command flsh")
        print(f"flsh arrived {(time.monotonic() - pressed) * 1000:.1f} ms after the press")
        probe.change("show push:7 1")
        retry(lambda: showing("Confirm message"), "shown OK button")
        press(widgets["Confirm message"])
        probe.expect("command pbok")
        press(widgets["Device settings"])
        probe.expect("command swin")

        # A disabled button sends nothing, whoever presses it: the next command is that of the
        # button pressed after it.
        probe.change("enable push:3 0")
        retry(lambda: not sensitive("Update firmware"), "disabled flash button")
        press(widgets["Update firmware"])
        press(widgets["Device settings"])
        if probe.expect("command ") != "command swin":
            raise Failure("a disabled button sent its command")
        probe.change("enable push:3 1")

        # The keyboard: Alt and a button's underlined letter press it; Alt+F opens the File
        # menu, whose Quit item Q chooses. Keys go to the window under the pointer.
        extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        Atspi.generate_mouse_event(extents.x + extents.width // 2,
                                   extents.y + extents.height // 2, "abs")
        alt_key("u")
        probe.expect("command flsh")
        alt_key("f")
        retry(lambda: descendant(frame, "Quit", "menu item") and
              has_state(descendant(frame, "Quit", "menu item"), pyatspi.STATE_SHOWING),
              "open File menu")
        key("q")
        probe.expect("command exit")
        probe.expect("quit")
        status = probe.finish()
        probe = None
        if status != 0:
            raise Failure(f"the probe ended with status {status}")
        print("all checks passed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if probe:
            probe.process.kill()
        end_process(launcher)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: atspi_check.py PROBE ARTIFACTS")
    sys.exit(main(sys.argv[1], sys.argv[2]))
