#!/usr/bin/env python3
"""The terminal updater in a German locale (LANG=de_DE.UTF-8) under tmux: the status line, the
buttons and the key help read German, the German mnemonic starts the update, and the success
message is German. The device's version is compared untranslated, so the update succeeds.

Usage: german_check.py UPDATER_TUI RK7700_EMU
"""

import sys

from e2e_support import UPDATE_WAIT, Failure, run_terminal_updater

NOT_DETECTED = "Gerät nicht erkannt."
CONNECTED = "RK-7700 mit Firmware 1.00(kA) angeschlossen"
SUCCESS = "Aktualisierung auf Version 1.01 erfolgreich. Trennen Sie jetzt das Gerät."
SHOWN = ["[ Firmware aktualisieren ]", "[ Beenden ]", "Tab Wechseln", "F10 Menü", "Datei"]


def check(daemon, pane):
    pane.status_is(NOT_DETECTED)
    device = daemon.plug_rk7700()
    pane.status_is(CONNECTED)
    for text in SHOWN:
        pane.shows(text)
    pane.keys("a")  # Firmware _aktualisieren
    pane.status_is(SUCCESS, UPDATE_WAIT)
    if daemon.firmware(device) != "1.01":
        raise Failure(f"after the update the device runs {daemon.firmware(device)}")
    daemon.run("unplug", device)
    pane.shows(NOT_DETECTED)


def main(updater, emu):
    status = run_terminal_updater("german", updater, emu, check, env={"LANG": "de_DE.UTF-8"})
    if status == 0:
        print("German terminal updater: all checks passed")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: german_check.py UPDATER_TUI RK7700_EMU")
    sys.exit(main(*sys.argv[1:]))
