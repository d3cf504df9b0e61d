#!/usr/bin/python3
"""The GTK updater in a real window against its own emulated driver daemon, driven through the
accessibility bus (AT-SPI).

Run inside an X server and a private D-Bus session:
    xvfb-run -a dbus-run-session -- /usr/bin/python3 gtk_update_check.py UPDATER EMU ARTIFACTS
An RK-7700 on 1.00 is plugged in; the flash button is pressed through its action interface; the
status line is followed through the update's phases to the success message, with a screenshot
of the window while the blocks are written and one of the message; unplugging the device shows
"Device not detected.", plugging it back shows it on 1.01. The File menu's Quit then ends the
updater with exit status 0. Last the updater runs in German (LANG=de_DE.UTF-8) on the same
device, with a screenshot of its window.
"""

import os
import subprocess
import sys

from e2e_support import (CONNECTED_NEW, CONNECTED_OLD, NOT_DETECTED, SUCCESS, UPDATE_WAIT,
                         Daemon, Failure, end_process, eventually, remove_stale_flag)

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
TITLE = "RK-7700 Firmware Updater   1.01 (kA)"
GERMAN_TITLE = "RK-7700 Firmware-Aktualisierung   1.01 (kA)"
GERMAN_CONNECTED = "RK-7700 - Version 1.01(kA) verbunden"
# What the status line shows on the way from the flash button to the success message.
PHASES = [CONNECTED_OLD + " - writing", CONNECTED_OLD + " - verifying",
          CONNECTED_OLD + " - commit", "Unplug the device now", "wait for device attaching...",
          CONNECTED_NEW, SUCCESS]


class Window:
    """The updater's window on the accessibility bus, and every text its status line was given
    (from the bus's text-changed events, so that a text shown only for a moment is seen too)."""

    def __init__(self, pyatspi, atspi, glib, title=TITLE, flash="Update firmware"):
        self.title = title
        self.pyatspi = pyatspi
        self.atspi = atspi
        self.context = glib.MainContext.default()
        self.frame = eventually(self._find_frame, f"window '{title}' on the accessibility bus")
        self.status = eventually(self._status_line, "the status line")
        self.flash = eventually(lambda: self._descendant(flash), "the flash button")
        self.texts = []
        pyatspi.Registry.registerEventListener(self._text_changed, "object:text-changed:insert")

    def _find_frame(self):
        try:
            for app in self.pyatspi.Registry.getDesktop(0):
                for window in app or []:
                    if window and window.getRoleName() == "frame" and window.name == self.title:
                        return window
        except Exception:  # an application that is still coming up
            return None
        return None

    def _status_line(self):
        """The one label that names no control: the status line has no name of its own."""
        def labels_nothing(accessible):
            return accessible.getRoleName() == "label" and not any(
                relation.getRelationType() == self.pyatspi.RELATION_LABEL_FOR
                for relation in accessible.getRelationSet())
        return self.pyatspi.findDescendant(self.frame, labels_nothing)

    def _descendant(self, name):
        return self.pyatspi.findDescendant(self.frame, lambda a: a.name == name)

    def _text_changed(self, event):
        # A new label text arrives whole as one insertion; the event carries it, since the
        # label may show another text by the time the event is read.
        if event.source == self.status and event.type.endswith("insert"):
            self.texts.append(event.any_data)

    def pump(self):
        """Delivers the bus events that have arrived."""
        while self.context.iteration(False):
            pass

    def status_text(self):
        self.status.clear_cache()
        return self.status.queryText().getText(0, -1)

    def status_is(self, text, timeout=30.0):
        def shown():
            self.pump()
            return self.status_text() == text
        eventually(shown,
                   lambda: f"the status line to read {text!r} (it reads {self.status_text()!r})",
                   timeout)

    def was_shown(self, text, since, timeout=30.0):
        """Waits until the status line has been given `text` after the `since`-th change."""
        def given():
            self.pump()
            return text in self.texts[since:]
        eventually(given,
                   lambda: f"the status line to show {text!r} (it was given {self.texts[since:]})",
                   timeout)

    def progress(self):
        """Where the progress bar stands, from 0 to 1; None before it is found."""
        bar = self.pyatspi.findDescendant(self.frame, lambda a: a.getRoleName() == "progress bar")
        if bar is None:
            return None
        bar.clear_cache()
        return bar.queryValue().currentValue

    def sensitive(self, accessible):
        accessible.clear_cache()
        return accessible.getState().contains(self.pyatspi.STATE_SENSITIVE)

    def press(self, accessible):
        actions = accessible.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        actions.doAction(names.index("click"))

    def screenshot(self, path):
        extents = self.frame.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{extents.width}x{extents.height}+{extents.x}+{extents.y}", "+repage",
                        path], check=True)

    def quit_by_menu(self):
        """Alt+F opens the File menu, Q chooses its Quit item; keys go to the window under the
        pointer."""
        extents = self.frame.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        self.atspi.generate_mouse_event(extents.x + extents.width // 2,
                                        extents.y + extents.height // 2, "abs")
        self._key_with_alt("f")
        eventually(lambda: self._showing_quit_item(), "the File menu to open")
        self.atspi.generate_keyboard_event(ord("q"), None, self.atspi.KeySynthType.SYM)

    def _key_with_alt(self, letter):
        alt = 1 << 3  # the X modifier mask of Alt (Mod1)
        self.atspi.generate_keyboard_event(alt, None, self.atspi.KeySynthType.LOCKMODIFIERS)
        self.atspi.generate_keyboard_event(ord(letter), None, self.atspi.KeySynthType.SYM)
        self.atspi.generate_keyboard_event(alt, None, self.atspi.KeySynthType.UNLOCKMODIFIERS)

    def _showing_quit_item(self):
        item = self.pyatspi.findDescendant(
            self.frame, lambda a: a.name == "Quit" and a.getRoleName() == "menu item")
        if item is None:
            return False
        item.clear_cache()
        return item.getState().contains(self.pyatspi.STATE_SHOWING)

def in_order(texts, expected):
    """`expected` appears in `texts` in this order, with other texts between."""
    remaining = iter(texts)
    return all(any(text == wanted for text in remaining) for wanted in expected)


def check_update(daemon, window, artifacts):
    device = daemon.plug_rk7700()
    window.status_is(CONNECTED_OLD)
    eventually(lambda: window.sensitive(window.flash), "the flash button to be enabled")
    window.press(window.flash)
    window.status_is(CONNECTED_OLD + " - writing")
    # A few blocks into the write, so that the progress bar shows it.
    eventually(lambda: (window.progress() or 0) >= 0.03, "the progress bar to show a few blocks")
    window.screenshot(os.path.join(artifacts, "e2e_gtk_updating.png"))
    window.status_is(SUCCESS, UPDATE_WAIT)
    window.pump()
    if not in_order(window.texts, PHASES):
        raise Failure(f"the status line did not go through {PHASES}: {window.texts}")
    if daemon.firmware(device) != "1.01":
        raise Failure(f"after the update the device runs {daemon.firmware(device)}")
    window.screenshot(os.path.join(artifacts, "e2e_gtk_success.png"))
    since = len(window.texts)
    daemon.run("unplug", device)
    window.was_shown(NOT_DETECTED, since)
    eventually(lambda: not window.sensitive(window.flash), "the flash button to be disabled")
    daemon.run("plug", device)
    window.status_is(CONNECTED_NEW)


def check_german(daemon, updater, modules, artifacts):
    """The window in a German locale, on the updated device: German title and status line, kept
    as a screenshot; SIGTERM closes it as the window's close does."""
    env = dict(daemon.env, GNOME_ACCESSIBILITY="1", LANG="de_DE.UTF-8")
    env.pop("NO_AT_BRIDGE", None)
    process = subprocess.Popen([updater], env=env)
    try:
        window = Window(*modules, title=GERMAN_TITLE, flash="Firmware aktualisieren")
        window.status_is(GERMAN_CONNECTED)
        window.screenshot(os.path.join(artifacts, "e2e_gtk_german.png"))
        process.terminate()
        status = process.wait(30)
        if status != 0:
            raise Failure(f"the German updater ended with status {status}")
    finally:
        killed = process.poll() is None
        end_process(process)
        if killed:
            remove_stale_flag()


def main(updater, emu, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    killed = False
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"])
    process = None
    try:
        with Daemon(emu) as daemon:
            import pyatspi  # after the bus is up: the import connects to it
            from gi.repository import Atspi, GLib

            env = dict(daemon.env, GNOME_ACCESSIBILITY="1")
            env.pop("NO_AT_BRIDGE", None)
            process = subprocess.Popen([updater], env=env)
            try:
                window = Window(pyatspi, Atspi, GLib)
                window.status_is(NOT_DETECTED)
                check_update(daemon, window, artifacts)
                window.quit_by_menu()
                status = process.wait(30)
                if status != 0:
                    raise Failure(f"the updater ended with status {status}")
                check_german(daemon, updater, (pyatspi, Atspi, GLib), artifacts)
            except (Failure, subprocess.TimeoutExpired) as failure:
                print(f"FAIL: {failure}\n--- daemon ---\n{daemon.daemon_log()}")
                return 1
            finally:
                killed = process.poll() is None
                end_process(process)
    finally:
        end_process(launcher)
        if killed:
            remove_stale_flag()
    print("GTK updater: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: gtk_update_check.py UPDATER RK7700_EMU ARTIFACTS")
    sys.exit(main(*sys.argv[1:]))
