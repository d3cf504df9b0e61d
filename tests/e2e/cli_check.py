#!/usr/bin/env python3
"""rk7700-updater-cli against the emulated driver daemon: every exit status of its table, the
update history it shares with the other updaters, its JSON lines, its progress bar on a terminal,
--no-wait and --force, a device already up to date, a quit signal, a question it must not ask,
two updaters of a user whom another user's stale flag keeps from the flag, an update beside
every place of the daemon held by idle subscribers, `list --json` and the device ids, `--device`,
`--image`, `--quiet`, and a late return completed by two command lines at once.

Each check runs against a daemon and a history folder of its own, and is a CTest case of its own
(`cli_check.py --names` lists them).

Usage: cli_check.py UPDATER_CLI RK7700_EMU FLAG_PROBE CHECK
       cli_check.py --names
"""

import dataclasses
import json
import os
import pty
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import (SUCCESS, UPDATE_WAIT, WAIT, Daemon, Failure, c_locale, end_process,
                         eventually, remove_stale_flag)

CLI = EMU = PROBE = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@dataclasses.dataclass
class Run:
    status: int
    stdout: str
    stderr: str

    def json_lines(self):
        """Every line of standard output as JSON; each must parse."""
        try:
            return [json.loads(line) for line in self.stdout.splitlines()]
        except json.JSONDecodeError as error:
            raise Failure(f"a --json line does not parse ({error}):\n{self.stdout}") from None

    def outcome(self):
        return self.json_lines()[-1]


class Desk:
    """A daemon, a history folder and the CLI run against both."""

    def __init__(self, daemon):
        self.daemon = daemon
        self.state = tempfile.mkdtemp(prefix="rk-e2e-state-")
        self.env = dict(daemon.env, XDG_STATE_HOME=self.state)

    def history_file(self):
        return os.path.join(self.state, "rk7700-updater", "history.jsonl")

    def history(self):
        """The records the history file holds, each line parsed."""
        if not os.path.exists(self.history_file()):
            return []
        with open(self.history_file(), encoding="utf-8") as records:
            return [json.loads(line) for line in records]

    def cli(self, *arguments, unplug_on_success=None, stdin=subprocess.DEVNULL):
        """Runs the CLI to its end; as the person at the desk it unplugs device
        `unplug_on_success` once the success message is on standard output."""
        process = subprocess.Popen([CLI, *arguments], env=self.env, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []

        def read():
            for line in process.stdout:
                lines.append(line)
                if unplug_on_success and SUCCESS in line:
                    self.daemon.run("unplug", unplug_on_success)

        reader = threading.Thread(target=read)
        reader.start()
        try:
            process.wait(UPDATE_WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Failure(f"rk7700-updater-cli {' '.join(arguments)} did not end:\n"
                          f"{''.join(lines)}") from None
        finally:
            reader.join()
            stderr = process.stderr.read()
            process.stderr.close()
        return Run(process.returncode, "".join(lines), stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.state, ignore_errors=True)


def expect(condition, what, run=None):
    if not condition:
        details = f"\n--- stdout ---\n{run.stdout}--- stderr ---\n{run.stderr}" if run else ""
        raise Failure(what + details)


def expect_status(run, status, what):
    expect(run.status == status, f"{what}: exit status {run.status}, not {status}", run)


# The whole-update cases: how the device is prepared, the arguments, the exit status, the outcome
# the last JSON line names, what the device runs afterwards, and whether the history gets a record.
@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    firmware: str = "1.00"
    letter: str = "A"
    fault: tuple = ()
    arguments: tuple = ("--yes", "--no-wait")
    status: int = 0
    outcome: str = "confirmed"
    running_after: str | None = "1.01"  # None: not known
    recorded: bool = True


CASES = [
    # Nothing committed: the device keeps 1.00, and the record says what failed first.
    Case("write fails", fault=("fail-write", "5"), status=1, outcome="failed",
         running_after="1.00"),
    # Committed, then the device never returns: what it runs is not known.
    Case("no return", fault=("stay-away-after-replug",), status=3, outcome="not-returned",
         running_after=None),
    # Committed, and the device stays on the bus after its re-plug request: with nobody at the
    # desk to unplug it, it is given a bounded time, then reported as not returned.
    Case("stays after re-plug", fault=("stay-after-replug",), status=3, outcome="not-returned",
         running_after=None),
    # Committed, and the device came back with another version than the image's.
    Case("wrong version", fault=("return-version", "1.00"), status=3, outcome="wrong-version",
         running_after="1.00"),
    # Already on the image's version: left alone.
    Case("up to date", firmware="1.01", status=0, outcome="nothing-to-do", running_after="1.01",
         recorded=False),
    # ... unless forced.
    Case("forced", firmware="1.01", arguments=("--yes", "--no-wait", "--force"), status=0,
         outcome="confirmed", running_after="1.01"),
    # Another letter: the image does not apply, and nothing is written.
    Case("other letter", letter="B", status=4, outcome="not-suitable", running_after="1.00",
         recorded=False),
]


def check_case(case):
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.run("plug", "--model", "RK-7700", "--firmware", case.firmware,
                            "--letter", case.letter).strip()
        if case.fault:
            daemon.run("fault", device, *case.fault)
        run = desk.cli("update", "--json", *case.arguments)
        expect_status(run, case.status, case.name)
        outcome = run.outcome()
        expect(outcome["event"] == "outcome" and outcome["outcome"] == case.outcome
               and outcome["exit_status"] == case.status,
               f"{case.name}: the last JSON line is not the outcome {case.outcome}", run)
        if case.running_after:
            eventually(lambda: daemon.plugged(device), f"{case.name}: the device to be back")
            expect(daemon.firmware(device) == case.running_after,
                   f"{case.name}: the device runs {daemon.firmware(device)}, not "
                   f"{case.running_after}", run)
        history = desk.history()
        expect(len(history) == (1 if case.recorded else 0),
               f"{case.name}: {len(history)} history records", run)
        if case.recorded:
            expect(history[0]["outcome"] == case.outcome and
                   history[0] == outcome["record"],
                   f"{case.name}: the history's record is not the outcome's:\n{history[0]}", run)


def check_success_waits_for_the_person():
    """The whole update with --json: phases, progress and texts as JSON lines, then the outcome;
    the CLI waits until the person unplugs the device, and the history holds the record."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        run = desk.cli("update", "--yes", "--json", unplug_on_success=device)
        expect_status(run, 0, "a successful update")
        lines = run.json_lines()
        phases = [line["phase"] for line in lines if line["event"] == "phase"]
        expect(phases == ["prepare", "write", "verify", "commit", "replug", "confirm"],
               f"the phases reported: {phases}", run)
        progress = [line["percent"] for line in lines if line["event"] == "progress"]
        expect(progress == sorted(progress) and progress[-1] == 100,
               f"the progress does not rise to 100: {progress}", run)
        texts = [line["text"] for line in lines if line["event"] == "status"]
        expect(SUCCESS in texts and "Unplug the device now" in texts,
               f"the status texts: {texts}", run)
        record = lines[-1]["record"]
        expect(record["firmware_before"] == "1.00 (kA)" and
               record["firmware_after"] == "1.01 (kA)" and record["model"] == "RK-7700" and
               set(record["phases_ms"]) == set(phases),
               f"the outcome's record: {record}", run)
        expect(desk.history() == [record], f"the history: {desk.history()}", run)
        shown = desk.cli("history", "--json")
        expect_status(shown, 0, "history --json")
        expect(shown.json_lines() == [record], "history --json is not the record", shown)
        text = desk.cli("history")
        expect(text.stdout.count("\n") == 1 and " confirmed " in text.stdout and
               "1.00 (kA) -> 1.01 (kA)" in text.stdout, "history as text", text)


def check_no_wait():
    """--no-wait ends once the outcome has been readable, with nobody unplugging the device. A
    history that cannot be written (a file stands where its folder belongs) is one line on
    standard error and does not stop the update."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        with open(os.path.join(desk.state, "rk7700-updater"), "w", encoding="utf-8") as blocker:
            blocker.write("not a folder")
        run = desk.cli("update", "--yes", "--no-wait")
        expect_status(run, 0, "--no-wait")
        expect(run.stderr.count("\n") == 1 and "cannot be written" in run.stderr,
               "an unwritable history is not one line on standard error", run)
        expect(SUCCESS in run.stdout and run.stdout.splitlines()[-1] == "confirmed",
               "--no-wait: plain lines end with the outcome", run)
        expect("progress 50%" in run.stdout and "phase commit" in run.stdout,
               "plain lines tell the phases and the progress", run)
        eventually(lambda: daemon.plugged(device), "the device to be back")
        expect(daemon.firmware(device) == "1.01", "--no-wait: not updated", run)


def update_acting_at_write(command, env, act):
    """Runs a JSON update, `act`s on its process once it tells of the write phase, and returns its
    exit status and the JSON lines it told after that."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in process.stdout:
            if json.loads(line).get("phase") == "write":
                act(process)
                break
        told = [json.loads(line) for line in process.stdout.read().splitlines()]
        process.wait(UPDATE_WAIT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
    return process.returncode, told


def check_quit_signal():
    """SIGTERM during the writing cancels the update as closing the window does: the device keeps
    its old firmware and is never reported gone (status 1), and the attempt is recorded as
    cancelled."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        status, told = update_acting_at_write([CLI, "update", "--yes", "--json"], desk.env,
                                              lambda process: process.terminate())
        expect(status == 1, f"SIGTERM: exit status {status}, not 1")
        expect(daemon.firmware(device) == "1.00", "SIGTERM: the device lost its firmware")
        expect([record["outcome"] for record in desk.history()] == ["cancelled"],
               f"SIGTERM: the history {desk.history()}")
        texts = [each["text"] for each in told if each.get("event") == "status"]
        expect("Device not detected." not in texts,
               f"SIGTERM: the plugged device was told gone: {texts}")
        expect(told[-1].get("outcome") == "cancelled", f"SIGTERM: the outcome {told[-1:]}")


def check_image_read_once():
    """The image is read and checked once, at start: an image file cut short during the write
    changes nothing of what is written, verified and confirmed."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk, \
            tempfile.TemporaryDirectory(prefix="rk-e2e-image-") as scratch:
        cli = os.path.join(scratch, os.path.basename(CLI))
        shutil.copy2(CLI, cli)
        shutil.copytree(os.path.join(os.path.dirname(CLI), "resources"),
                        os.path.join(scratch, "resources"))
        device = daemon.plug_rk7700()
        image = os.path.join(scratch, "resources", "rk7700_v101.bin")
        status, told = update_acting_at_write([cli, "update", "--yes", "--no-wait", "--json"],
                                              desk.env, lambda _: os.truncate(image, 100))
        expect(status == 0 and told[-1].get("outcome") == "confirmed",
               f"image cut short: exit status {status}, {told[-1:]}")
        eventually(lambda: daemon.plugged(device), "the device to be back")
        expect(daemon.firmware(device) == "1.01", "image cut short: the device is not on 1.01")


def check_without_update():
    """What ends the CLI before any update: no device, another updater, a command line it does
    not take, a question it cannot ask."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        run = desk.cli("update", "--yes", "--json")
        expect_status(run, 4, "no device")
        expect(run.outcome()["outcome"] == "no-device", "no device: the outcome", run)
        expect_status(desk.cli("list"), 4, "list without a device")

        device = daemon.plug_rk7700()
        for arguments in [(), ("frobnicate",), ("update", "--bogus"), ("history", "--force"),
                          ("list", "extra")]:
            expect_status(desk.cli(*arguments), 2, f"usage: {arguments}")
        run = desk.cli("update")
        expect_status(run, 2, "standard input is not a terminal and no --yes")
        expect("--yes" in run.stderr, "the refusal names --yes", run)

        holder = subprocess.Popen([PROBE, "hold"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            expect(holder.stdout.read(1) == b"1", "the probe did not take the flag")
            run = desk.cli("update", "--yes", "--json")
            expect_status(run, 5, "another updater")
            expect(run.outcome()["description"] == "Another firmware updater is running.",
                   "another updater: the description", run)
        finally:
            holder.stdin.close()
            holder.wait()
        expect(daemon.firmware(device) == "1.00" and desk.history() == [],
               "nothing was written", run)

        help_text = desk.cli("--help")
        expect_status(help_text, 0, "--help")
        for status in range(6):
            expect(f"\n  {status}  " in help_text.stdout, f"--help lacks exit status {status}",
                   help_text)


def check_another_users_stale_flag():
    """A segment that an updater of root's left behind (its creator gone) is out of every other
    user's reach. Two updaters of such a user, started while the first writes, cannot take the
    flag, but the lock of that user's own updaters still lets one in at a time: the second says
    "Another firmware updater is running." (status 5), the first updates the device alone."""
    setpriv = "/usr/bin/setpriv"
    if os.getuid() != 0 or not os.path.exists(setpriv):
        print("skipped: another user's stale flag needs root and setpriv")
        return
    nobody = 65534

    def as_nobody(*command):
        return [setpriv, f"--reuid={nobody}", f"--regid={nobody}", "--clear-groups", "--",
                *command]

    stale = subprocess.Popen([PROBE, "hold"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    expect(stale.stdout.read(1) == b"1", "root's probe did not take the flag")
    stale.kill()
    stale.wait()
    home = tempfile.mkdtemp(prefix="rk-e2e-nobody-")
    daemon = first = None
    try:
        os.chmod(home, 0o755)
        runtime, state = os.path.join(home, "runtime"), os.path.join(home, "state")
        for folder in (runtime, state):
            os.mkdir(folder, 0o700)
            os.chown(folder, nobody, nobody)
        env = c_locale(dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=state,
                            HOME=home))

        def emu(*arguments):
            return subprocess.run(as_nobody(EMU, *arguments), env=env, capture_output=True,
                                  text=True)

        daemon = subprocess.Popen(as_nobody(EMU, "serve"), env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        eventually(lambda: emu("status").returncode == 0, "nobody's daemon to answer")
        device = emu("plug").stdout.strip()
        first = subprocess.Popen(as_nobody(CLI, "update", "--yes"), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        seen = []
        for line in first.stdout:
            seen.append(line)
            if line.strip() == "phase write":
                break
        expect(seen and seen[-1].strip() == "phase write",
               f"the first updater never wrote:\n{''.join(seen)}")
        second = subprocess.run(as_nobody(CLI, "update", "--yes", "--no-wait"), env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=UPDATE_WAIT)
        second_run = Run(second.returncode, second.stdout, second.stderr)
        expect_status(second_run, 5, "a second updater of the same user")
        expect("Another firmware updater is running." in second.stdout + second.stderr,
               "the second updater does not say that another runs", second_run)
        for line in first.stdout:
            seen.append(line)
            if SUCCESS in line:
                emu("unplug", device)
        first.wait(UPDATE_WAIT)
        first_run = Run(first.returncode, "".join(seen), first.stderr.read())
        expect_status(first_run, 0, "the first updater")
        expect("cannot be set" in first_run.stderr,
               "the first updater did not say that the flag is out of its reach", first_run)
        listed = emu("status").stdout.split()
        expect(listed[:1] == [device] and listed[3] == "1.01",
               f"the device does not run 1.01: {listed}")
    finally:
        end_process(first)
        end_process(daemon)
        remove_stale_flag()
        shutil.rmtree(home, ignore_errors=True)


def check_idle_subscribers():
    """256 connections of the user's that subscribed to events and then stay silent, as many as
    the daemon has places for, keep neither the update nor the command line out: they give way to
    the clients that come to work."""
    # A subscribing Hello: the frame's length, the type, the magic "RK77", version 2, subscribe.
    hello = struct.pack("<IBIHB", 8, 1, 0x37374B52, 2, 1)
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        idle = []
        try:
            for _ in range(256):
                client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                idle.append(client)
                client.settimeout(WAIT)
                client.connect(os.path.join(daemon.runtime, "rk7700-emu", "driver.sock"))
                client.sendall(hello)
                expect(client.recv(1) != b"", "an idle subscriber was not admitted")
            daemon.run("status")
            run = desk.cli("update", "--yes", "--no-wait")
            expect_status(run, 0, "an update beside 256 idle subscribers")
            eventually(lambda: daemon.plugged(device), "the device to be back")
            expect(daemon.firmware(device) == "1.01", "beside idle subscribers: not updated", run)
        finally:
            for client in idle:
                client.close()


def check_terminal():
    """On a terminal the CLI asks, and a 'no' writes nothing (status 1); a 'yes' updates with a
    progress bar drawn in place."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        for answer, status in (("n", 1), ("y", 0)):
            controller, terminal = pty.openpty()
            process = subprocess.Popen([CLI, "update", "--no-wait"], env=desk.env, stdin=terminal,
                                       stdout=terminal, stderr=terminal)
            os.close(terminal)
            screen = b""
            try:
                deadline = time.monotonic() + UPDATE_WAIT
                while b"[y/N]" not in screen and time.monotonic() < deadline:
                    try:
                        screen += os.read(controller, 4096)
                    except OSError:
                        raise Failure(f"the CLI ended without asking:\n{screen!r}") from None
                os.write(controller, answer.encode() + b"\n")
                while time.monotonic() < deadline:
                    try:
                        chunk = os.read(controller, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    screen += chunk
                process.wait(UPDATE_WAIT)
            finally:
                os.close(controller)
                if process.poll() is None:
                    process.kill()
                    process.wait()
            text = screen.decode(errors="replace")
            expect(process.returncode == status,
                   f"answer {answer}: exit status {process.returncode}:\n{text}")
            if answer == "y":
                expect("\r\x1b[K[" in text and "%  commit" in text,
                       f"no progress bar with its phase on the terminal:\n{text}")
            # The updater gives the device it held back to the system as it quits: re-plugged.
            eventually(lambda: daemon.plugged(device), "the device to be back")
        expect(daemon.firmware(device) == "1.01" and len(desk.history()) == 1,
               "the 'yes' did not update the device once")


def check_list_json():
    """`list` as text and as one JSON document: every device with its id (its serial number),
    serial, port, model, firmware and letter, the image and the verdict; versions in one form."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        empty = desk.cli("list", "--json")
        expect_status(empty, 4, "list --json without a device")
        expect(json.loads(empty.stdout) == {"schema": 1, "devices": []},
               "list --json without a device: not an empty document", empty)
        daemon.plug_rk7700()
        daemon.run("plug", "--serial", "SN-0002", "--port", "5", "--firmware", "1.01")
        run = desk.cli("list", "--json")
        expect_status(run, 0, "list --json")
        document = json.loads(run.stdout)
        expect(document == {"schema": 1, "devices": [
            {"id": "RKEMU00001", "serial": "RKEMU00001", "port": 1, "model": "RK-7700",
             "firmware": "1.00 (kA)", "letter": "A", "image": "1.01 (kA)", "verdict": "newer"},
            {"id": "SN-0002", "serial": "SN-0002", "port": 5, "model": "RK-7700",
             "firmware": "1.01 (kA)", "letter": "A", "image": "1.01 (kA)", "verdict": "same"}]},
               f"list --json: {document}", run)
        text = desk.cli("list")
        expect(text.stdout == "RKEMU00001\tRK-7700\t1.00 (kA)\t1.01 (kA)\tnewer\n"
               "SN-0002\tRK-7700\t1.01 (kA)\t1.01 (kA)\tsame\n", "list as text", text)


def check_device():
    """--device updates that device and no other, whichever the driver published first; an id
    that no device has is exit status 4 and writes nothing, an empty one a usage error."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        first = daemon.plug_rk7700()
        second = daemon.run("plug", "--serial", "SN-0002", "--port", "5").strip()
        for odd in ("../x", "RKEMU0000", "x" * 5000, "SN-0002\n"):
            run = desk.cli("update", "--yes", "--no-wait", "--json", "--device", odd)
            expect_status(run, 4, f"--device {odd[:20]!r}")
            expect(run.outcome()["outcome"] == "unknown-device",
                   f"--device {odd[:20]!r}: the outcome", run)
            expect(len(run.stdout) < 1000, "a long id is quoted short", run)
        expect_status(desk.cli("update", "--yes", "--device", ""), 2, "an empty --device")
        expect(desk.history() == [] and daemon.firmware(first) == "1.00" and
               daemon.firmware(second) == "1.00", "an unknown id wrote something")
        run = desk.cli("update", "--yes", "--no-wait", "--json", "--device", "SN-0002")
        expect_status(run, 0, "--device SN-0002")
        eventually(lambda: daemon.plugged(second), "the chosen device to be back")
        expect(daemon.firmware(second) == "1.01" and daemon.firmware(first) == "1.00",
               "--device SN-0002 did not update that device alone", run)
        expect([(record["serial"], record["port"]) for record in desk.history()] ==
               [("SN-0002", 5)], f"the history: {desk.history()}", run)


def make_image(path, header, text):
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-firmware.py"),
                    "--header", header, "--text", text, path], check=True)


def check_image():
    """--image is checked as the installed image is: a device, a FIFO, a missing, short or
    damaged file is one line naming it and exit status 1, never opened when it is no regular
    file; a longer file is used with the bytes beyond counted; a sound one is written."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk, \
            tempfile.TemporaryDirectory(prefix="rk-e2e-image-") as scratch:
        device = daemon.plug_rk7700()
        fifo = os.path.join(scratch, "fifo")
        os.mkfifo(fifo)
        short = os.path.join(scratch, "short.bin")
        with open(short, "wb") as image:
            image.write(b"1014000A")
        damaged = os.path.join(scratch, "damaged.bin")
        make_image(damaged, "1024000A", "1.02")
        with open(damaged, "r+b") as image:
            image.seek(500)
            image.write(b"\xff")
        refused = [("/dev/zero", "is not a regular file: it is a character device."),
                   (fifo, "is not a regular file: it is a FIFO."),
                   (scratch, "is not a regular file: it is a directory."),
                   (os.path.join(scratch, "missing.bin"), "cannot be opened."),
                   (short, "is 8 bytes long"),
                   (damaged, "is damaged: its body's CRC-32 is")]
        for path, trouble in refused:
            for command in (("list",), ("update", "--yes", "--no-wait")):
                run = desk.cli(*command, "--image", path)
                expect_status(run, 1, f"{command[0]} --image {path}")
                expect(run.stderr.startswith(f"Firmware image {path} {trouble}") and
                       run.stderr.count("\n") == 1,
                       f"{command[0]} --image {path}: not the one line {trouble!r}", run)
        newer = os.path.join(scratch, "rk7700_v102.bin")
        make_image(newer, "1024000A", "1.02")
        with open(newer, "ab") as image:
            image.write(b"\0" * 100)
        listed = desk.cli("list", "--image", newer)
        expect(listed.stdout.split("\t")[3:] == ["1.02 (kA)", "newer\n"],
               "list --image: the image's version", listed)
        run = desk.cli("update", "--yes", "--no-wait", "--json", "--image", newer)
        expect_status(run, 0, "--image 1.02")
        expect(f"Firmware image {newer} has 100 bytes beyond its header and body" in run.stderr,
               "the bytes beyond are not counted", run)
        expect(run.outcome()["record"]["image"] == "1.02 (kA)", "the record's image", run)
        eventually(lambda: daemon.plugged(device), "the device to be back")
        expect(daemon.firmware(device) == "1.02", "--image: the device does not run 1.02", run)


def check_quiet():
    """-q: standard output tells the outcome alone, as text and as JSON; errors stay on standard
    error."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        device = daemon.plug_rk7700()
        run = desk.cli("update", "-y", "-q", "--no-wait")
        expect_status(run, 0, "-q")
        expect(run.stdout == "confirmed\n", "-q: more than the outcome", run)
        eventually(lambda: daemon.plugged(device), "the device to be back")
        daemon.run("fault", device, "fail-write", "3")
        run = desk.cli("update", "-y", "-q", "--force", "--no-wait", "--json")
        expect_status(run, 1, "-q --json, a failed write")
        expect(len(run.json_lines()) == 1 and run.outcome()["outcome"] == "failed",
               "-q --json: more than the outcome", run)
        expect("Write failed at address" in run.stderr, "-q: the failure's cause is gone", run)


def check_late_return():
    """A device that came back after the update gave up on it: the record left not-returned is
    completed when the device is next seen on the image's firmware. Two command lines that see
    it at once complete it once; a device seen on other firmware leaves its record alone."""
    with Daemon(EMU) as daemon, Desk(daemon) as desk:
        late = daemon.plug_rk7700()
        daemon.run("fault", late, "stay-away-after-replug")
        run = desk.cli("update", "--yes", "--no-wait")
        expect_status(run, 3, "a device that stays away")
        other = daemon.run("plug", "--serial", "SN-0002", "--port", "5").strip()
        # It stays on the bus after its re-plug request, still running its old firmware.
        daemon.run("fault", other, "stay-after-replug")
        expect_status(desk.cli("update", "--yes", "--no-wait", "--device", "SN-0002"), 3,
                      "the second device that stays away")
        expect([record["outcome"] for record in desk.history()] ==
               ["not-returned", "not-returned"], f"the history: {desk.history()}")
        # The first comes back on the new firmware; the second is still on its old one.
        daemon.run("plug", late)
        listers = [subprocess.Popen([CLI, "list"], env=desk.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for lister in listers:
            expect(lister.wait(UPDATE_WAIT) == 0 and lister.stderr.read() == "",
                   "list while the late device is back")
            lister.stderr.close()
        records = desk.history()
        expect(len(records) == 2, f"the late return added records: {records}")
        first, second = records
        expect(first["outcome"] == "confirmed-late" and first["firmware_after"] == "1.01 (kA)"
               and first["serial"] == "RKEMU00001" and "seen_late" in first,
               f"the late device's record: {first}")
        expect(second["outcome"] == "not-returned" and "seen_late" not in second,
               f"the device on its old firmware: {second}")
        shown = desk.cli("history")
        expect(f"-> 1.01 (kA) confirmed-late {first['seen_late']} (" in
               shown.stdout.splitlines()[0],
               "history does not show the late return", shown)


CHECKS = {
    "success_waits_for_the_person": check_success_waits_for_the_person,
    "no_wait": check_no_wait,
    "quit_signal": check_quit_signal,
    "image_read_once": check_image_read_once,
    "without_update": check_without_update,
    "another_users_stale_flag": check_another_users_stale_flag,
    "idle_subscribers": check_idle_subscribers,
    "terminal": check_terminal,
    "list_json": check_list_json,
    "device": check_device,
    "image": check_image,
    "quiet": check_quiet,
    "late_return": check_late_return,
}
CHECKS.update({"case_" + case.name.replace(" ", "_"): lambda case=case: check_case(case)
               for case in CASES})


def main():
    global CLI, EMU, PROBE
    if sys.argv[1:] == ["--names"]:
        print(";".join(CHECKS))
        return 0
    if len(sys.argv) != 5 or sys.argv[4] not in CHECKS:
        sys.exit("usage: cli_check.py UPDATER_CLI RK7700_EMU FLAG_PROBE CHECK\n"
                 "       cli_check.py --names")
    CLI, EMU, PROBE, name = sys.argv[1:5]
    try:
        CHECKS[name]()
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
