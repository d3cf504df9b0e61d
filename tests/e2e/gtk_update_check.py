#!/usr/bin/python3
"""The GTK updater in a real window against its own emulated driver daemon, driven through the
accessibility bus (AT-SPI), as a desktop application of its private D-Bus session.

Run inside an X server and a private D-Bus session:
    xvfb-run -a dbus-run-session -- /usr/bin/python3 gtk_update_check.py UPDATER EMU ARTIFACTS VERSION
It starts without the emulated driver: an info bar says that none runs and how to start it, and
goes once the driver runs. A window of the check's own holds the focus while an RK-7700 on 1.00 is updated: the flash button
is pressed through its action interface and stays insensitive while the update runs; the status
line is followed through the update's phases to the success message, each text announced to
screen readers, with a screenshot of the window while the blocks are written and one of the
message; the outcome reaches the session bus as a desktop notification (the check serves
org.freedesktop.Notifications itself). Unplugging the device shows "Device not detected.",
plugging it back shows it on 1.01. A second start raises the first window and ends with status 0;
Help > About shows the version; Ctrl+Q then ends the updater with exit status 0. Last the updater
runs in German (LANG=de_DE.UTF-8) and on a dark theme (GTK_THEME=Adwaita:dark) on the same
device, with a screenshot of each window.
"""

import os
import subprocess
import sys

from e2e_support import (CONNECTED_NEW, CONNECTED_OLD, NOT_DETECTED, SUCCESS, UPDATE_WAIT, WAIT,
                         Daemon, Failure, end_process, eventually, remove_stale_flag,
                         start_accessibility_bus)

TITLE = "RK-7700 Firmware Updater   1.01 (kA)"
GERMAN_TITLE = "RK-7700 Firmware-Aktualisierung   1.01 (kA)"
GERMAN_CONNECTED = "RK-7700 mit Firmware 1.01(kA) angeschlossen"
NOT_RUNNING = "No RK-7700 driver is running: start the emulated one with \"rk7700-emu serve\"."
# What the status line shows on the way from the flash button to the success message; the wait
# for the device is told too, but only while it is away, which may be too short a time.
PHASES = [CONNECTED_OLD + " - writing", CONNECTED_OLD + " - verifying",
          CONNECTED_OLD + " - commit", "Unplug the device now", CONNECTED_NEW, SUCCESS]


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
        self.announced = []
        pyatspi.Registry.registerEventListener(self._text_changed, "object:text-changed:insert")
        pyatspi.Registry.registerEventListener(self._announcement, "object:announcement")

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
        """The status bar: the status line has no name of its own."""
        return self.pyatspi.findDescendant(self.frame,
                                           lambda a: a.getRoleName() == "status bar")

    def _descendant(self, name):
        return self.pyatspi.findDescendant(self.frame, lambda a: a.name == name)

    def _text_changed(self, event):
        # A new label text arrives whole as one insertion; the event carries it, since the
        # label may show another text by the time the event is read.
        if event.source == self.status and event.type.endswith("insert"):
            self.texts.append(event.any_data)

    def _announcement(self, event):
        if event.source == self.status:
            self.announced.append(event.any_data)

    def pump(self):
        """Delivers the bus events that have arrived."""
        while self.context.iteration(False):
            pass

    def status_text(self):
        self.status.clear_cache()
        return self.status.queryText().getText(0, -1)

    def status_is(self, text, timeout=WAIT):
        def shown():
            self.pump()
            return self.status_text() == text
        eventually(shown,
                   lambda: f"the status line to read {text!r} (it reads {self.status_text()!r})",
                   timeout)

    def was_shown(self, text, since, timeout=WAIT):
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

    def has_state(self, accessible, state):
        accessible.clear_cache()
        return accessible.getState().contains(state)

    def notice(self):
        """The text of the window's info bar while it is on screen, else None."""
        bar = self.pyatspi.findDescendant(self.frame, lambda a: a.getRoleName() == "info bar")
        if bar is None or not self.has_state(bar, self.pyatspi.STATE_SHOWING):
            return None
        label = self.pyatspi.findDescendant(bar, lambda a: a.getRoleName() == "label")
        label.clear_cache()
        return label.queryText().getText(0, -1)

    def notice_is(self, text):
        eventually(lambda: self.notice() == text,
                   lambda: f"the info bar to read {text!r} (it reads {self.notice()!r})")

    def press(self, accessible):
        actions = accessible.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        actions.doAction(names.index("click"))

    def screenshot(self, path):
        extents = self.frame.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{extents.width}x{extents.height}+{extents.x}+{extents.y}", "+repage",
                        path], check=True)

    def point_inside(self):
        """Keys go to the focused window, or to the window under the pointer when none is."""
        extents = self.frame.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        self.atspi.generate_mouse_event(extents.x + extents.width // 2,
                                        extents.y + extents.height // 2, "abs")

    def about_by_menu(self):
        """Alt+H opens the Help menu, A chooses its About item: the About window."""
        self.point_inside()
        self.key_with(ALT, "h")
        eventually(lambda: self._showing_menu_item("About"), "the Help menu to open")
        self.atspi.generate_keyboard_event(ord("a"), None, self.atspi.KeySynthType.SYM)
        return eventually(self._about, "the About window")

    def _about(self):
        self.pump()
        for window in self.frame.getApplication() or []:
            if window and window.getRoleName() == "dialog" and window.name.startswith("About"):
                return window
        return None

    def key_with(self, modifier, letter):
        self.atspi.generate_keyboard_event(modifier, None, self.atspi.KeySynthType.LOCKMODIFIERS)
        self.atspi.generate_keyboard_event(ord(letter), None, self.atspi.KeySynthType.SYM)
        self.atspi.generate_keyboard_event(modifier, None,
                                           self.atspi.KeySynthType.UNLOCKMODIFIERS)

    def _showing_menu_item(self, name):
        item = self.pyatspi.findDescendant(
            self.frame, lambda a: a.name == name and a.getRoleName() == "menu item")
        return item is not None and self.has_state(item, self.pyatspi.STATE_SHOWING)

ALT = 1 << 3  # the X modifier masks of Alt (Mod1) and Control
CONTROL = 1 << 2
ESCAPE = 0xFF1B  # its X key symbol

NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
<arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""


class NotificationServer:
    """The desktop's notification server on the check's session bus, on the check's main context
    (Window.pump runs it): it keeps the summary and body of every notification sent."""

    def __init__(self, gio, glib):
        self.glib = glib
        self.seen = []
        self.bus = gio.bus_get_sync(gio.BusType.SESSION, None)
        interface = gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", interface, self._call)
        owner, = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", glib.Variant("(su)", ("org.freedesktop.Notifications", 4)), None,
            gio.DBusCallFlags.NONE, -1, None).unpack()
        if owner != 1:
            raise Failure("another notification server runs on the check's session bus")

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        variant = self.glib.Variant
        if method == "Notify":
            self.seen.append(tuple(parameters.unpack()[3:5]))
            invocation.return_value(variant("(u)", (len(self.seen),)))
        elif method == "GetCapabilities":
            invocation.return_value(variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(variant("(ssss)", ("check", "rk7700", "1", "1.2")))
        else:
            invocation.return_value(None)


def focus_elsewhere(window):
    """A window of the check's own takes the focus from the updater's."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    other = Gtk.Window(title="Another window")
    other.show_all()

    def focused():
        other.present()
        window.pump()
        return other.is_active() and not window.has_state(window.frame,
                                                          window.pyatspi.STATE_ACTIVE)
    eventually(focused, "another window to take the focus")
    return other


def in_order(texts, expected):
    """`expected` appears in `texts` in this order, with other texts between."""
    remaining = iter(texts)
    return all(any(text == wanted for text in remaining) for wanted in expected)


def check_update(daemon, window, notifications, artifacts):
    """The update while another window has the focus: the outcome also comes as a notification."""
    device = daemon.plug_rk7700()
    window.status_is(CONNECTED_OLD)
    eventually(lambda: window.sensitive(window.flash), "the flash button to be enabled")
    focus_elsewhere(window)
    window.pump()
    pressed = len(window.texts)
    window.press(window.flash)
    # The texts given since the press: each phase's text stands for less than a second.
    window.was_shown(PHASES[0], pressed)
    # Insensitive until the update has ended, after the returned device is shown: a text given
    # before the state was read reaches the bus ahead of the answer.
    sensitive = window.sensitive(window.flash)
    window.pump()
    if sensitive and CONNECTED_NEW not in window.texts[pressed:]:
        raise Failure("the flash button stays sensitive while the update runs")

    # A few blocks into the write, so that the progress bar shows it, unless the update is past
    # the write already.
    def written_into():
        window.pump()
        return ((window.progress() or 0) >= 0.03 or
                any(text in window.texts[pressed:] for text in PHASES[1:]))
    eventually(written_into, "the progress bar to show a few blocks")
    window.screenshot(os.path.join(artifacts, "e2e_gtk_updating.png"))
    window.was_shown(SUCCESS, pressed, UPDATE_WAIT)
    if not in_order(window.texts, PHASES):
        raise Failure(f"the status line did not go through {PHASES}: {window.texts}")
    if not in_order(window.announced, PHASES):
        raise Failure(f"the status bar did not announce {PHASES}: {window.announced}")
    eventually(lambda: window.pump() or (TITLE, SUCCESS) in notifications.seen,
               lambda: f"the notification of the outcome (seen: {notifications.seen})")
    if daemon.firmware(device) != "1.01":
        raise Failure(f"after the update the device runs {daemon.firmware(device)}")
    window.screenshot(os.path.join(artifacts, "e2e_gtk_success.png"))
    since = len(window.texts)
    daemon.run("unplug", device)
    window.was_shown(NOT_DETECTED, since)
    eventually(lambda: not window.sensitive(window.flash), "the flash button to be disabled")
    daemon.run("plug", device)
    window.status_is(CONNECTED_NEW)


def check_no_driver(daemon, window, artifacts):
    """Without the emulated driver an info bar says so beside "Device not detected."; it goes
    once the driver runs."""
    window.status_is(NOT_DETECTED)
    window.notice_is(NOT_RUNNING)
    window.screenshot(os.path.join(artifacts, "e2e_gtk_no_driver.png"))
    daemon.start()
    window.notice_is(None)
    window.status_is(NOT_DETECTED)


def check_desktop(updater, env, window, process, version):
    """A second start raises the first window and ends with 0; About tells the version; Ctrl+Q
    quits."""
    second = subprocess.run([updater], env=env, timeout=WAIT, capture_output=True, text=True)
    if second.returncode != 0 or second.stdout or second.stderr:
        raise Failure(f"the second start ended with status {second.returncode}: "
                      f"{second.stdout}{second.stderr}")
    eventually(lambda: window.has_state(window.frame, window.pyatspi.STATE_ACTIVE),
               "the second start to raise the first window")
    about = window.about_by_menu()
    texts = [label.queryText().getText(0, -1) for label in window.pyatspi.findAllDescendants(
        about, lambda a: a.getRoleName() == "label")]
    if version not in texts or not any("MIT" in text for text in texts):
        raise Failure(f"the About window does not tell version {version} and the licence: {texts}")
    window.atspi.generate_keyboard_event(ESCAPE, None, window.atspi.KeySynthType.SYM)
    eventually(lambda: not window._about(), "the About window to close")
    window.point_inside()
    window.key_with(CONTROL, "q")
    status = process.wait(WAIT)
    if status != 0:
        raise Failure(f"the updater ended with status {status} on Ctrl+Q")


def check_look(daemon, updater, modules, artifacts, name, settings, title, flash, connected):
    """The window with other `settings` (a locale, a theme) on the updated device, kept as a
    screenshot; SIGTERM closes it as the window's close does."""
    env = dict(daemon.env, GNOME_ACCESSIBILITY="1", **settings)
    env.pop("NO_AT_BRIDGE", None)
    process = subprocess.Popen([updater], env=env)
    try:
        window = Window(*modules, title=title, flash=flash)
        window.status_is(connected)
        window.screenshot(os.path.join(artifacts, f"e2e_gtk_{name}.png"))
        process.terminate()
        status = process.wait(WAIT)
        if status != 0:
            raise Failure(f"the {name} updater ended with status {status}")
    finally:
        killed = process.poll() is None
        end_process(process)
        if killed:
            remove_stale_flag()


def main(updater, emu, artifacts, version):
    os.makedirs(artifacts, exist_ok=True)
    killed = False
    launcher = process = None
    try:
        launcher = start_accessibility_bus()
        with Daemon(emu) as daemon:
            import pyatspi  # after the bus is up: the import connects to it
            from gi.repository import Atspi, Gio, GLib

            notifications = NotificationServer(Gio, GLib)
            env = dict(daemon.env, GNOME_ACCESSIBILITY="1")
            env.pop("NO_AT_BRIDGE", None)
            daemon.stop()
            process = subprocess.Popen([updater], env=env)
            try:
                window = Window(pyatspi, Atspi, GLib)
                check_no_driver(daemon, window, artifacts)
                check_update(daemon, window, notifications, artifacts)
                check_desktop(updater, env, window, process, version)
                modules = (pyatspi, Atspi, GLib)
                check_look(daemon, updater, modules, artifacts, "german",
                           {"LANG": "de_DE.UTF-8"}, GERMAN_TITLE, "Firmware aktualisieren",
                           GERMAN_CONNECTED)
                check_look(daemon, updater, modules, artifacts, "dark",
                           {"GTK_THEME": "Adwaita:dark"}, TITLE, "Update firmware",
                           CONNECTED_NEW)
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
    if len(sys.argv) != 5:
        sys.exit("usage: gtk_update_check.py UPDATER RK7700_EMU ARTIFACTS VERSION")
    sys.exit(main(*sys.argv[1:]))
