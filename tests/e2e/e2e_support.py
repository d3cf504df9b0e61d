"""What the whole-program checks share: a scratch runtime folder with an emulated driver daemon
of its own, a tmux server of its own, generous waits, and the updater-active flag's probe.

Every check makes its processes through these classes and ends them all on every exit path
(`with` blocks), so that a failing check leaves no daemon, updater or tmux server behind.
"""

import dataclasses
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

WAIT = 30.0  # seconds; generous: the waits return as soon as their condition holds
UPDATE_WAIT = 60.0  # a whole update takes about 10 s

SUCCESS = "Update to version 1.01 successful. Unplug the device now."
FLASH_FAILED = "Failed updating firmware. Unplug the device now."
UPDATE_FAILED = "Update failed. Unplug the device now."
# The window shows each line of a status text on a row of its own.
RESET_FAILED = "Reset device failed.\nUnplug the device and retry."
NOT_SUITABLE = "This update is not suitable for your device.\nPlease contact your manufacturer."
NOT_DETECTED = "Device not detected."
CONNECTED_OLD = "RK-7700 - version 1.00(kA) connected"
CONNECTED_NEW = "RK-7700 - version 1.01(kA) connected"

# The updater-active flag's key as `ipcs -m` prints it: the check's own (RK_UPDATER_FLAG_KEY, which
# the test twins of the updaters and the flag probe read), or the machine's for the installed
# programs.
FLAG_KEY = f"0x{int(os.environ.get('RK_UPDATER_FLAG_KEY', '0x66777570'), 0):08x}"


class Failure(Exception):
    pass


def c_locale(env):
    """`env` in the C locale, so that every program speaks its untranslated texts."""
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env["LANG"] = "C.UTF-8"
    return env


def eventually(condition, what, timeout=WAIT, interval=0.05):
    """The first true value of `condition`, asked again every `interval` until `timeout` has
    passed. `what` names what is awaited; when it is callable it is asked only once the wait has
    failed, so that it can tell how things stand then."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for "
                          f"{what() if callable(what) else what}")
        time.sleep(interval)


def process_state(pid):
    """The state letter /proc gives for `pid` (R, S, Z, ...), or "gone"."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def end_process(process, timeout=WAIT):
    """Ends a child: SIGTERM, then SIGKILL if it does not go."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def start_accessibility_bus():
    """Starts the accessibility bus's launcher; returns it once it owns org.a11y.Bus on the
    session bus. The accessibility library asks that name for the bus as it is imported, and
    until the launcher owns it the session bus would start another launcher of its own."""
    from gi.repository import Gio, GLib

    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"])

    def owned():
        if launcher.poll() is not None:
            raise Failure(f"the accessibility bus's launcher ended with status "
                          f"{launcher.returncode}")
        return session.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)), GLib.VariantType("(b)"),
            Gio.DBusCallFlags.NONE, -1, None).unpack()[0]

    try:
        eventually(owned, "the accessibility bus's launcher to own org.a11y.Bus")
    except Failure:
        end_process(launcher)
        raise
    return launcher


class Daemon:
    """rk7700-emu serve in a scratch XDG_RUNTIME_DIR, so that no check meets a user's daemon."""

    # The daemon keeps this many descriptors of its own besides its clients' places.
    OWN_DESCRIPTORS = 32

    def __init__(self, emu, demo=False, places=None):
        """`places`: as many clients as the daemon may serve at once, by its descriptor limit
        (its default when None)."""
        self.emu = emu
        self.demo = demo
        self.places = places
        self.runtime = tempfile.mkdtemp(prefix="rk-e2e-")
        os.chmod(self.runtime, 0o700)
        self.env = c_locale(dict(os.environ, XDG_RUNTIME_DIR=self.runtime))
        self.process = None
        self.log = os.path.join(self.runtime, "daemon.log")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, *exc):
        try:
            self.stop()
        except Failure:
            if exc_type is None:
                raise
        finally:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def start(self):
        command = [self.emu, "serve"] + (["--demo"] if self.demo else [])
        limit = None
        if self.places is not None:
            descriptors = self.OWN_DESCRIPTORS + self.places
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        with open(self.log, "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(command, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT, preexec_fn=limit)
        eventually(lambda: self.answers() or self.process.poll() is not None,
                   "the daemon to answer")
        if self.process.poll() is not None:
            raise Failure(f"the daemon ended at start:\n{self.daemon_log()}")

    def kill(self):
        """Ends the daemon by SIGKILL, as a crash would: no status to check, and its socket and
        lock file stay behind for the next start."""
        process, self.process = self.process, None
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()

    def stop(self):
        """Ends the daemon by SIGTERM; one that does not end cleanly (status 0) fails the check,
        which also catches what a sanitizer build reports at its exit."""
        process, self.process = self.process, None
        if process is None:
            return
        end_process(process)
        if process.returncode != 0:
            raise Failure(f"the daemon ended with status {process.returncode}:\n"
                          f"{self.daemon_log()}")

    def answers(self):
        return subprocess.run([self.emu, "status"], env=self.env,
                              capture_output=True).returncode == 0

    def status_failure(self):
        """What `status` says on standard error (empty when it succeeds)."""
        return subprocess.run([self.emu, "status"], env=self.env, capture_output=True,
                              text=True).stderr

    def daemon_log(self):
        with open(self.log, encoding="utf-8") as log:
            return log.read()

    def run(self, *arguments):
        """One control command; its standard output."""
        result = subprocess.run([self.emu, *arguments], env=self.env, capture_output=True,
                                text=True)
        if result.returncode != 0:
            raise Failure(f"rk7700-emu {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout

    def plug_rk7700(self, firmware="1.00"):
        """Plugs in a new RK-7700 with letter A; its device id."""
        return self.run("plug", "--model", "RK-7700", "--firmware", firmware,
                        "--letter", "A").strip()

    def firmware(self, device):
        """The firmware that `device` runs, as `status` lists it."""
        return self._listed(device)[3]

    def plugged(self, device):
        """True while `device` is plugged in, as `status` lists it."""
        return self._listed(device)[1] == "plugged"

    def identity(self, device):
        """(port, serial number) of `device`, as `status` lists them."""
        line = self._line(device)
        match = re.search(r"  port (\d+) +serial (.+?)  faults: ", line)
        if match is None:
            raise Failure(f"device {device} is listed without a port and serial number: {line}")
        return match.group(1), match.group(2)

    def _listed(self, device):
        return self._line(device).split()

    def _line(self, device):
        for line in self.run("status").splitlines():
            if line.split()[:1] == [device]:
                return line
        raise Failure(f"device {device} is not listed:\n{self.run('status')}")


class Tmux:
    """A tmux server of its own (unique -L socket) with one 80x24 session per program. A pane's
    program is exec'd, so that the pane's pid is the program's; the pane stays after the program
    ends, so that its exit status can be read."""

    def __init__(self, name):
        self.socket = f"rk-e2e-{name}-{os.getpid()}"
        self.folder = tempfile.mkdtemp(prefix="rk-e2e-tmux-")
        self.config = os.path.join(self.folder, "tmux.conf")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write("set -g remain-on-exit on\nset -g status off\n")

    def __enter__(self):
        subprocess.run(["tmux", "-u", "-L", self.socket, "-f", self.config, "start-server", ";",
                        "new-session", "-d", "-s", "idle"], check=True,
                       env=self._env())
        return self

    def __exit__(self, *exc):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def _env():
        env = c_locale(dict(os.environ))
        env.pop("TMUX", None)
        return env

    def __call__(self, *args):
        result = subprocess.run(["tmux", "-u", "-L", self.socket, *args], capture_output=True,
                                text=True, env=self._env())
        if result.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def remind_of_children(self):
        """Signals the server that a child has ended, as the kernel did."""
        os.kill(int(self("display-message", "-p", "#{pid}")), signal.SIGCHLD)

    def start(self, name, program, env, stderr=None):
        """Runs `program` in a new session `name` with the variables `env` added; its standard
        error goes to the file `stderr` when given (it would otherwise write over the screen)."""
        assignments = [f"{key}={value}" for key, value in env.items()]
        command = " ".join(shell_quote(part) for part in ["exec", "env", *assignments, program])
        if stderr:
            command += " 2>>" + shell_quote(stderr)
        self("new-session", "-d", "-s", name, "-x", "80", "-y", "24", command)
        return Pane(self, name)


class Pane:
    def __init__(self, server, name):
        self.server = server
        self.name = name
        self.pid = int(self.variable("pane_pid"))

    def variable(self, name):
        return self.server("display-message", "-p", "-t", self.name, "#{" + name + "}").strip()

    def screen(self):
        return self.server("capture-pane", "-p", "-t", self.name)

    def keys(self, *keys):
        self.server("send-keys", "-t", self.name, *keys)

    def shows(self, text, timeout=WAIT):
        eventually(lambda: text in self.screen(),
                   lambda: f"the screen to show {text!r}; it shows:\n{self.screen()}", timeout)

    def status_line(self):
        """The window's status line: the first line of text under the logo's box."""
        status = self.view().status
        return status.split("\n")[0]

    def view(self):
        """What the window shows of an update's state (see View)."""
        return View.of(self.server("capture-pane", "-p", "-e", "-t", self.name))

    def status_is(self, text, timeout=WAIT):
        eventually(lambda: self.status_line() == text,
                   lambda: f"the status line to read {text!r} (it reads {self.status_line()!r})",
                   timeout)

    def ended(self):
        return self.variable("pane_dead") == "1"

    def exit_status(self, timeout=WAIT):
        """The exit status, or the negative signal number that ended the program."""
        # tmux marks the pane dead when its terminal closes, which may be before it has reaped
        # the program and learnt how it ended. Now and then it leaves the ended program a zombie
        # for good; another SIGCHLD makes it reap.
        def outcome():
            if not self.ended():
                return None
            if status := self.variable("pane_dead_status"):
                return (int(status),)
            if signal_number := self.variable("pane_dead_signal"):
                return (-int(signal_number),)
            if process_state(self.pid) == "Z":
                self.server.remind_of_children()
            return None

        def how_it_stands():
            return (f"the program of {self.name} to end (dead {self.variable('pane_dead')!r}, "
                    f"status {self.variable('pane_dead_status')!r}, "
                    f"signal {self.variable('pane_dead_signal')!r}, "
                    f"process {process_state(self.pid)})")

        return eventually(outcome, how_it_stands, timeout)[0]

    def end(self):
        """Ends the pane's program if it still runs; True when it had to be ended."""
        if self.ended():
            return False
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            return False
        try:
            eventually(self.ended, "the program to end after SIGTERM")
        except Failure:
            os.kill(self.pid, signal.SIGKILL)
        return True


@dataclasses.dataclass(frozen=True)
class View:
    """The parts of the window's screen that an update changes: the status text (its rows joined
    by "\\n", empty when blank), the progress bar's percentage (None when not shown), the labels
    of the visible push buttons, left to right, and of those that are enabled (not drawn dim)."""

    status: str
    progress: int | None
    buttons: tuple
    enabled: tuple

    @classmethod
    def of(cls, styled):
        """The view of a screen captured with its styles (capture-pane -e): the status text is
        every row from the second under the logo's box down to the progress bar, the buttons are
        the row of bracketed labels."""
        rows = [_unstyled(line) for line in styled.splitlines()]
        lines = [text.strip("│ ").rstrip() for text, _ in rows]
        box = next((index for index, line in enumerate(lines)
                    if line.startswith("└") and "┘" in line), None)
        status, progress = [], None
        for index in range(box + 2, len(lines)) if box is not None else []:
            line = lines[index]
            if bar := _PROGRESS.search(line):
                progress = int(bar.group(1))
            elif _BUTTON.search(line):
                text, dim = rows[index]
                buttons = [(label.group(1), not dim[label.start()])
                           for label in _BUTTON.finditer(text)]
                return cls("\n".join(status).strip("\n"), progress,
                           tuple(label for label, _ in buttons),
                           tuple(label for label, enabled in buttons if enabled))
            elif progress is None:
                status.append(line)
        return cls("\n".join(status).strip("\n"), progress, (), ())


_PROGRESS = re.compile(r"[░█]+\s+(\d+)%$")
_BUTTON = re.compile(r"\[ (.+?) \]")
_STYLE = re.compile(r"\x1b\[([0-9;]*)m")


def _unstyled(line):
    """A captured row without its style sequences, and for each of its characters whether it is
    drawn dim."""
    text, dim, dimmed, position = [], [], False, 0
    for style in _STYLE.finditer(line + "\x1b[m"):
        part = line[position:style.start()]
        text.append(part)
        dim += [dimmed] * len(part)
        for code in style.group(1).split(";"):
            if code in ("", "0", "22"):
                dimmed = False
            elif code == "2":
                dimmed = True
        position = style.end()
    return "".join(text), dim


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def flag_active(probe):
    """fwUpdaterActive() as a separate process sees it."""
    result = subprocess.run([probe, "active"])
    if result.returncode not in (0, 1):
        raise Failure(f"the flag probe failed with status {result.returncode}")
    return result.returncode == 1


def flag_segments():
    """The segments under the flag's key, as (id, pid of the process that created it)."""
    segments = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
    ids = [fields[1] for fields in map(str.split, segments.splitlines())
           if len(fields) > 1 and fields[0] == FLAG_KEY]
    creators = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True).stdout
    return [(fields[0], int(fields[2])) for fields in map(str.split, creators.splitlines())
            if len(fields) > 2 and fields[0] in ids]


def holds_flag(pid):
    """True while the process `pid` holds the updater-active flag (its segment exists)."""
    return any(creator == pid for _, creator in flag_segments())


def remove_stale_flag():
    """An updater that had to be killed leaves its segment behind; it would make every later
    probe report an active updater. Removes the segment under the flag's key when the process
    that created it is gone (nobody else would ever remove it)."""
    for segment, creator in flag_segments():
        if not os.path.exists(f"/proc/{creator}"):
            subprocess.run(["ipcrm", "-m", segment], capture_output=True)


def run_terminal_updater(name, updater, emu, checks, prepare=None, after_quit=None, env=None,
                         places=None):
    """Runs the terminal updater under tmux against a daemon of its own (with `places` as in
    Daemon), with the variables `env` added: `prepare(daemon)` before it starts, `checks(daemon, pane)` while it runs, then q must
    quit it with status 0 and `after_quit()` must hold. Prints what failed, with the screen and
    the daemon's log; returns the check's exit status."""
    killed = False
    with Daemon(emu, places=places) as daemon, Tmux(name) as tmux:
        if prepare:
            prepare(daemon)
        pane = tmux.start("updater", updater, {"XDG_RUNTIME_DIR": daemon.runtime, **(env or {})})
        try:
            checks(daemon, pane)
            pane.keys("q")
            status = pane.exit_status()
            if status != 0:
                raise Failure(f"the updater ended with status {status}")
            if after_quit:
                after_quit()
        except Failure as failure:
            print(f"FAIL: {failure}\n--- screen ---\n{pane.screen()}")
            print(f"--- daemon ---\n{daemon.daemon_log()}")
            return 1
        finally:
            killed = pane.end()
    if killed:
        remove_stale_flag()
    return 0
