#!/usr/bin/env python3
"""Drives toolbox_terminal_probe in a tmux pane: changes made on the probe's second thread must
appear on screen, keys must deliver their commands, a disabled button's mnemonic nothing, q and
Ctrl+C the window-closed event (the window staying while the probe is "busy"), SIGINT, SIGTERM
and SIGHUP from outside that same event, and the terminal must be given back as it was, both when
the probe quits and when SIGQUIT ends it at once.

Usage: terminal_check.py PROBE
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../e2e"))
from e2e_support import Failure, eventually  # noqa: E402

PROBE = os.path.abspath(sys.argv[1])
SOCKET = f"rk-terminal-check-{os.getpid()}"


def tmux(*args):
    result = subprocess.run(["tmux", "-u", "-L", SOCKET, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"tmux {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


class Pane:
    """One probe in a tmux session of its own, under a shell that records the terminal's mode
    (stty -a) once the probe has gone and then keeps the pane open, so that its state can be
    read (tmux reports no cursor for a pane whose program has ended)."""

    def __init__(self, folder, name):
        self.name = name
        self.log = os.path.join(folder, f"{name}.log")
        self.fifo = os.path.join(folder, f"{name}.fifo")
        self.stty = os.path.join(folder, f"{name}.stty")
        os.mkfifo(self.fifo)
        script = ('ulimit -c 0; "$0" "$1" "$2"; status=$?; stty -a > "$3.part";'
                  ' echo "exit $status" >> "$3.part"; mv "$3.part" "$3"; exec sleep 600')
        command = " ".join(
            "'" + part + "'" for part in ["sh", "-c", script, PROBE, self.log, self.fifo, self.stty]
        )
        tmux("new-session", "-d", "-s", name, "-x", "80", "-y", "24", command)
        self.pid = int(eventually(lambda: self.logged(r"^pid (\d+)$"), "the probe to start"))
        self.writer = eventually(self.open_fifo, "the probe's FIFO")

    def open_fifo(self):
        try:
            return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return None

    def lines(self):
        try:
            with open(self.log, encoding="utf-8") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def logged(self, pattern):
        for line in self.lines():
            match = re.search(pattern, line)
            if match:
                return match.group(1) if match.groups() else line
        return None

    def count(self, line):
        return self.lines().count(line)

    def change(self, line):
        """Sends a change to the probe's second thread and waits until it is applied."""
        before = self.count(f"applied {line}")
        os.write(self.writer, (line + "\n").encode())
        eventually(lambda: self.count(f"applied {line}") > before, f"'{line}' to be applied")

    def keys(self, *keys):
        tmux("send-keys", "-t", self.name, *keys)

    def screen(self):
        return tmux("capture-pane", "-p", "-t", self.name).split("\n")

    def shows(self, *texts):
        def check():
            screen = "\n".join(self.screen())
            return all(text in screen for text in texts)

        eventually(check, lambda: "the screen to show " + ", ".join(repr(t) for t in texts) +
                   "; it shows:\n" + "\n".join(self.screen()))

    def press(self, keys, expected):
        """Sends keys and waits for one more line `expected` in the probe's log."""
        before = self.count(expected)
        self.keys(*keys)
        eventually(lambda: self.count(expected) > before, f"{keys} to give '{expected}'")

    def pane(self, variable):
        return tmux("display-message", "-p", "-t", self.name, "#{" + variable + "}").strip()

    def probe_alive(self):
        try:
            os.kill(self.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def terminal_restored(self, status):
        eventually(lambda: os.path.exists(self.stty), "the probe to end")
        # tmux may not have read the probe's last output yet.
        eventually(lambda: self.pane("alternate_on") == "0", "the alternate screen to be left")
        eventually(lambda: self.pane("cursor_flag") == "1", "the cursor to be shown")
        with open(self.stty, encoding="utf-8") as stty:
            mode = stty.read().split()
        if mode[-2:] != ["exit", str(status)]:
            raise Failure(f"the probe ended with {' '.join(mode[-2:])}, not exit {status}")
        for flag in ("icanon", "echo", "isig", "icrnl", "ixon"):
            if flag not in mode:
                raise Failure(f"terminal mode lacks {flag}: {' '.join(mode)}")


def check_window(pane):
    pane.shows("RK-7700 Firmware Updater", "HALVEN", "Device not detected.", "[ Update Firmware ]",
               "[ Quit ]", "[ Settings… ]", " 0%", "File")
    screen = pane.screen()
    if "[ OK ]" in "\n".join(screen):
        raise Failure("the hidden OK button is shown")

    # Texts, lines and progress set on the second thread.
    pane.change(r"text stxt:2 Writing block 7\nof 112\r\nplease wait")

    def one_under_the_other():
        screen = pane.screen()
        row = next((i for i, line in enumerate(screen) if "Writing block 7" in line), None)
        return (row is not None and row + 2 < len(screen) and "of 112" in screen[row + 1]
                and "please wait" in screen[row + 2])

    # The rows are drawn one after the other: tmux may have read only some of them.
    eventually(one_under_the_other, lambda: "the status lines one under the other:\n" +
               "\n".join(pane.screen()))
    pane.change("value prgb:4 56")
    pane.shows(" 50%")
    pane.change("value prgb:4 112")
    pane.shows(" 100%")

    # A text wider than the window is cut at the frame, never wrapped into the next row.
    pane.change("text stxt:2 " + "L" * 150 + "END")

    def cut_at_the_frame():
        screen = pane.screen()
        return ("LLLL…" in "\n".join(screen) and not any("END" in line for line in screen)
                and all(line.startswith("│") and line.endswith("│") for line in screen[2:22]))

    eventually(cut_at_the_frame, lambda: "the long text cut at the frame, every row framed:\n" +
               "\n".join(pane.screen()))
    pane.change("title Firmware Updater   1.01")
    pane.shows("Firmware Updater   1.01")


def check_keys(pane):
    # The focus rests on the main action: Enter presses it. A mnemonic presses its button.
    pane.press(["Enter"], "command flsh")
    pane.press(["u"], "command flsh")
    pane.press(["M-s"], "command swin")

    # A disabled button's mnemonic does nothing: the next key's command comes first.
    pane.change("enable push:6 0")
    before = pane.count("command swin")
    pane.press(["s", "u"], "command flsh")
    if pane.count("command swin") != before:
        raise Failure("the disabled Settings button sent its command")
    pane.change("enable push:6 1")

    # Tab moves the focus (wrapping to Quit, then Settings), Enter presses the focused one.
    pane.keys("Tab", "Tab")
    pane.shows(">[ Settings… ]<")
    pane.press(["Enter"], "command swin")

    # The OK prompt's button appears and answers to its letter.
    pane.change("show push:7 1")
    pane.shows("[ OK ]")
    pane.press(["o"], "command pbok")
    pane.change("show push:7 0")


def check_resize(pane):
    tmux("resize-window", "-t", pane.name, "-x", "100", "-y", "30")

    def relaid():
        screen = pane.screen()
        return len(screen) >= 30 and screen[28].startswith("└") and screen[28].endswith("┘") \
            and len(screen[28]) == 100 and "F10 Menu" in screen[29]

    eventually(relaid, "the window to fill the resized terminal")


def check_closing(pane):
    # While busy, neither the menu's Quit nor closing ends the probe; the window stays.
    pane.change("busy 1")
    pane.keys("F10")
    pane.shows("┌──────┐")
    pane.press(["Enter"], "command exit")
    pane.press(["q"], "closed busy")
    pane.press(["C-c"], "closed busy")
    before = pane.count("closed busy")
    os.kill(pane.pid, signal.SIGINT)  # from outside: the same as closing, not an end
    eventually(lambda: pane.count("closed busy") > before, "SIGINT to close the window")
    # A change made after the close is shown: the probe went on after it.
    pane.change("text stxt:2 Still here")
    pane.shows("Still here")
    if not pane.probe_alive() or pane.count("quit"):
        raise Failure("the probe ended while busy")
    pane.shows("Firmware Updater   1.01", "[ Update Firmware ]")

    pane.change("busy 0")
    pane.press(["q"], "closed")
    eventually(lambda: pane.count("quit") == 1, "the probe to quit")
    pane.terminal_restored(0)


ENDING = {"terminated": signal.SIGTERM, "hung-up": signal.SIGHUP}


def check_ended(pane, ending):
    """SIGTERM and SIGHUP close the window as the person would; the probe, not busy, quits
    through its event loop's end."""
    pane.shows("RK-7700 Firmware Updater")
    os.kill(pane.pid, ending)
    pane.terminal_restored(0)
    if pane.count("closed") != 1 or pane.count("quit") != 1:
        raise Failure(f"{ending.name} did not close the window and quit: {pane.lines()}")


def check_quit_signal(pane):
    pane.shows("RK-7700 Firmware Updater")
    os.kill(pane.pid, signal.SIGQUIT)
    pane.terminal_restored(128 + signal.SIGQUIT)
    if pane.count("quit"):
        raise Failure("SIGQUIT went through the event loop's end")


def main():
    folder = tempfile.mkdtemp(prefix="rk-terminal-check-")
    config = os.path.join(folder, "tmux.conf")
    with open(config, "w", encoding="utf-8") as out:
        out.write("set -g remain-on-exit on\nset -g status off\n")
    os.environ["LANG"] = "C.UTF-8"
    os.environ.pop("LC_ALL", None)
    os.environ.pop("TMUX", None)
    # The server starts with the first session; -f only counts then.
    subprocess.run(["tmux", "-u", "-L", SOCKET, "-f", config, "start-server", ";",
                    "new-session", "-d", "-s", "idle"], check=True)
    try:
        pane = Pane(folder, "probe")
        check_window(pane)
        check_keys(pane)
        check_resize(pane)
        check_closing(pane)
        for name, ending in ENDING.items():
            check_ended(Pane(folder, name), ending)
        check_quit_signal(Pane(folder, "quit-signal"))
    except Failure as failure:
        print(f"FAIL: {failure} (logs in {folder})")
        for name in ("probe", *ENDING, "quit-signal"):
            try:
                print(f"--- screen of {name} ---")
                print(tmux("capture-pane", "-p", "-t", name))
            except Failure:
                pass
        return 1
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
        socket = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), f"tmux-{os.getuid()}", SOCKET)
        if os.path.exists(socket):
            os.unlink(socket)
    shutil.rmtree(folder)
    print("terminal front end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
