#!/usr/bin/env python3
"""Soak of the terminal updater: RUNS updates of a freshly plugged RK-7700 on 1.00, each with one
disturbance drawn from the seed: an emulator fault armed before the press (or none), an unplug at
a random moment with a re-plug after a random delay, or the daemon ended by SIGKILL or SIGTERM at
a random moment and started again with a new device. A person at the desk unplugs the device when
the window asks for it and presses OK on a prompt. A recorder polls the screen every 20 ms; each
run's history of status texts, buttons and actions decides its class (see classify).

Run RUN of seed SEED always draws the same disturbance and the same reaction times, so that
`--seed SEED --only RUN` replays it.

Exit status 1 when a run ended in a class in BAD, the daemon did not end cleanly on SIGTERM, or
q did not quit the updater with status 0 and the flag released.

Usage: soak.py UPDATER_TUI RK7700_EMU [--runs N] [--seed SEED] [--only RUN]
"""

import argparse
import bisect
import collections
import dataclasses
import os
import random
import sys
import threading
import time

from e2e_support import (CONNECTED_OLD, FLASH_FAILED, NOT_DETECTED, NOT_SUITABLE, RESET_FAILED,
                         SUCCESS, UPDATE_FAILED, WAIT, Daemon, Failure, Tmux, eventually,
                         holds_flag, remove_stale_flag)

# The updater's and the emulated driver's twins run their delays RK_TIME_SCALE times faster: the
# spans of the update's own time below are divided by it, so that a run draws the same
# disturbance at the same point of the update on every scale.
SCALE = int(os.environ.get("RK_TIME_SCALE", "1"))
POLL = 0.02  # seconds between two captures of the screen
STUCK = 90.0  # a run that is not idle again this long after the press is stuck
READABLE = 1.4 / SCALE  # an outcome shown shorter than this could not be read (the goal is 2 s)
SETTLE = 1.0 / SCALE  # idle this long, and as long since the last action, ends a run
DISTURB_UNTIL = 10.5  # the disturbances' moments: from the press to just after the confirmation

OLD, NEW = "1.00", "1.01"
FAILURES = (FLASH_FAILED, UPDATE_FAILED, RESET_FAILED, NOT_SUITABLE)
PROMPTS = (RESET_FAILED, NOT_SUITABLE)
# What a failure description begins with; it precedes FLASH_FAILED.
DESCRIPTIONS = ("Write failed at address ", "Read failed at address ",
                "Verify failed at address ", "The device is in use and cannot be updated.")
COMMITTED = (" - commit", "Unplug the device now", "wait for device attaching...", SUCCESS,
             UPDATE_FAILED, RESET_FAILED)
UNPLUG_REQUEST = "Unplug the device"

CLASSES = ("success", "clean failure", "failure after commit", "wrong result", "lost prompt",
           "no readable outcome", "stuck", "crash")
BAD = {"wrong result", "lost prompt", "no readable outcome", "stuck", "crash"}

BLOCKS, BLOCK_BYTES = 112, 128
# The driver commands that an update sends: device texts, flag, descriptor, driver and firmware
# versions, prepare, control request.
UPDATE_COMMANDS = (18, 19, 20, 21, 22, 23, 24, 33, 34)
RETURNED_VERSIONS = ("1.00", "1.01", "1.02", "2.00")


def _block(rng):
    return [str(rng.randrange(BLOCKS))]


def _block_byte(rng):
    return [str(rng.randrange(BLOCKS)), str(rng.randrange(BLOCK_BYTES))]


def _command(rng):
    return [str(rng.choice(UPDATE_COMMANDS))]


def _version(rng):
    return [rng.choice(RETURNED_VERSIONS)] + rng.choice([[], ["A"], ["B"]])


# Every fault kind of `rk7700-emu fault`, with what draws its arguments; "none" is a clean run.
FAULTS = {
    "none": None,
    "refuse-prepare": lambda rng: [],
    "fail-write": _block,
    "fail-read": _block,
    "corrupt-readback": _block_byte,
    "corrupt-verify": _block_byte,
    "stay-after-replug": lambda rng: [],
    "stay-away-after-replug": lambda rng: [],
    "return-version": _version,
    "short-answer": _command,
    "fail-command": _command,
}


def _address(kind, with_byte=False):
    """The description naming the fault's block, and its byte where the verification says it."""
    def describe(arguments):
        address = int(arguments[0]) * BLOCK_BYTES + (int(arguments[1]) if with_byte else 0)
        return f"{kind} failed at address 0x{address:04X}."
    return describe


# The failure description that a fault must give, where it says which one: the write's read-back
# names the block, the verification the byte that differs.
DESCRIBED = {
    "refuse-prepare": lambda arguments: ("The device is in use and cannot be updated.\nClose all "
                                         "other applications and retry the firmware update."),
    "fail-write": _address("Write"),
    "fail-read": _address("Read"),
    "corrupt-readback": _address("Verify"),
    "corrupt-verify": _address("Verify", with_byte=True),
}


@dataclasses.dataclass
class Disturbance:
    """One run's disturbance: family "fault" (kind: a key of FAULTS, arguments), "unplug" or
    "daemon" (kind: SIGKILL or SIGTERM) at `moment` seconds after the press, undone (re-plug,
    restart) `delay` seconds later."""

    family: str
    kind: str
    arguments: list = dataclasses.field(default_factory=list)
    moment: float = 0.0
    delay: float = 0.0

    @classmethod
    def draw(cls, rng):
        family = rng.choices(("fault", "unplug", "daemon"), weights=(2, 1, 1))[0]
        if family == "fault":
            kind = rng.choice(list(FAULTS))
            return cls(family, kind, FAULTS[kind](rng) if FAULTS[kind] else [])
        kind = "unplug" if family == "unplug" else rng.choice(("SIGKILL", "SIGTERM"))
        delay = rng.uniform(0.05, 4.0) if family == "unplug" else rng.uniform(0.0, 2.0)
        return cls(family, kind, moment=rng.uniform(0.0, DISTURB_UNTIL) / SCALE,
                   delay=delay / SCALE)

    def __str__(self):
        if self.family == "fault":
            return " ".join(["fault", self.kind, *self.arguments])
        undo = "re-plug" if self.family == "unplug" else "restart"
        what = "unplug" if self.family == "unplug" else f"daemon {self.kind}"
        return f"{what} at {self.moment:.2f} s, {undo} after {self.delay:.2f} s"

    def description(self):
        """The failure description it must give; None when it does not say."""
        describe = DESCRIBED.get(self.kind) if self.family == "fault" else None
        return describe(self.arguments) if describe else None

    def label(self):
        """Its line in the table per kind."""
        return self.kind if self.family != "daemon" else f"daemon {self.kind}"


@dataclasses.dataclass
class Person:
    """How fast the person at the desk acts: unplugging when asked (the updater must keep the
    message up regardless), pressing OK once the prompt has been read."""

    unplug_after: float
    ok_after: float

    @classmethod
    def draw(cls, rng):
        return cls(rng.uniform(0.2, 2.5) / SCALE, rng.uniform(1.6, 2.6) / SCALE)


# A change of the view: `moment` when the first capture that showed it had completed, `unseen`
# when the last capture before it, which did not show it yet, had started (time.monotonic()). A
# capture may take long on a loaded machine: the view came at some time between the two.
Change = collections.namedtuple("Change", "moment view unseen")


class Recorder(threading.Thread):
    """Polls the pane's screen and keeps every change of its view (Change)."""

    def __init__(self, pane):
        super().__init__(daemon=True)
        self.pane = pane
        self.lock = threading.Lock()
        self.changes = []
        self.stopping = threading.Event()
        self.error = None

    def run(self):
        previous = None  # when the capture before this one started
        while not self.stopping.is_set():
            started = time.monotonic()
            try:
                view = self.pane.view()
            except Failure as failure:
                self.error = failure
                return
            now = time.monotonic()
            with self.lock:
                if not self.changes or self.changes[-1].view != view:
                    self.changes.append(Change(now, view, started if previous is None
                                               else previous))
            previous = started
            self.stopping.wait(POLL)

    def stop(self):
        self.stopping.set()
        self.join()

    def view(self):
        """The current view; None before the first capture."""
        if self.error:
            raise self.error
        with self.lock:
            return self.changes[-1].view if self.changes else None

    def held_since(self, condition):
        """Since when the views have met `condition` without a break; None when the current
        one does not."""
        with self.lock:
            start = None
            for change in reversed(self.changes):
                if not condition(change.view):
                    break
                start = change.moment
            return start

    def since(self, start):
        """The changes from `start` on, beginning with the view that showed at `start`."""
        with self.lock:
            first = bisect.bisect_right(self.changes, start, key=lambda change: change.moment)
            return self.changes[max(first - 1, 0):]


def idle(view):
    """No update runs: Quit, which an update disables from its start to its end, is enabled."""
    return "Quit" in view.enabled and "OK" not in view.buttons


def is_outcome(status):
    return status == SUCCESS or status in FAILURES


def is_description(status):
    return status.startswith(DESCRIPTIONS)


@dataclasses.dataclass
class Span:
    """A status text as long as it was seen, from the first capture that showed it to the first
    that no longer did, and whether OK showed with it; `unseen` as in Change."""

    status: str
    start: float
    end: float
    ok: bool
    unseen: float

    def longest(self):
        """The most the text can have stood, whatever time the captures took."""
        return self.end - self.unseen


def spans(changes, end, with_ok=True):
    """The changes as spans of equal status (and OK, `with_ok`)."""
    result = []
    for index, change in enumerate(changes):
        stop = changes[index + 1].moment if index + 1 < len(changes) else end
        view = change.view
        ok = "OK" in view.buttons
        if result and result[-1].status == view.status and (result[-1].ok == ok or not with_ok):
            result[-1].end = stop
        else:
            result.append(Span(view.status, change.moment, stop, ok, change.unseen))
    return result


@dataclasses.dataclass
class Run:
    number: int
    disturbance: Disturbance
    person: Person
    device: str = ""
    pressed: float = 0.0
    ended: float = 0.0
    end: str = ""  # "idle", "stuck" or "crash"
    committed: bool = False  # the update had committed when the daemon was ended
    plugged: bool = False  # the device was plugged in when the run ended
    actions: list = dataclasses.field(default_factory=list)  # (time, what)
    changes: list = dataclasses.field(default_factory=list)
    firmware: str = ""
    notes: list = dataclasses.field(default_factory=list)
    kind: str = ""

    def act(self, what):
        self.actions.append((time.monotonic(), what))

    def history(self):
        """Status changes and actions in time order, seconds from the press."""
        events = [(span.start, repr(span.status) + (" [OK]" if span.ok else ""))
                  for span in spans(self.changes, self.ended)]
        events += [(moment, f"<{what}>") for moment, what in self.actions]
        return " ".join(f"{moment - self.pressed:+.2f} {what}" for moment, what in sorted(events))

    def summary(self, seed):
        notes = f" ({'; '.join(self.notes)})" if self.notes else ""
        return (f"run {self.number} [{self.disturbance}] -> {self.kind}{notes}; device "
                f"{self.device} on {self.firmware or '?'}; replay: --seed {seed} "
                f"--only {self.number}\n"
                f"    {self.history()}")


def classify(run):
    """The run's class; notes on what decided it go to the run. In order of precedence: crash
    (the updater ended), stuck (not idle again within STUCK s), then the first of CHECKS that
    finds something, then failure after commit (a failure shown, the device's firmware
    changed), success, clean failure."""
    if run.end in ("crash", "stuck"):
        return run.end
    shown = spans(run.changes, run.ended, with_ok=False)
    run.notes += description_notes(run, shown) + end_notes(run, shown)
    for kind, check in CHECKS:
        if notes := check(run, shown):
            run.notes += notes
            return kind
    if any(span.status in FAILURES for span in shown):
        return "clean failure" if run.firmware == OLD else "failure after commit"
    return "success"


def wrong_result(run, shown):
    """Success shown with the device not on 1.01, no outcome shown with the device not on 1.00,
    or both shown."""
    succeeded = any(span.status == SUCCESS for span in shown)
    failed = any(span.status in FAILURES for span in shown)
    if succeeded and failed:
        return ["success and failure shown"]
    if succeeded and run.firmware != NEW:
        return ["success shown"]
    if not succeeded and not failed and run.firmware != OLD:
        return ["no outcome shown"]
    return []


def lost_prompt(run, shown):
    """OK shown with another text than its prompt's."""
    lost = [change.view.status for change in run.changes
            if "OK" in change.view.buttons and change.view.status not in PROMPTS]
    return [f"OK with {lost[0]!r}"] if lost else []


def unreadable(run, shown):
    """No outcome shown READABLE s, an outcome or failure description shown shorter, or the
    status blank at the end. Shorter only when even the longest it can have stood is."""
    notes = [f"{span.status!r} for at most {span.longest():.2f} s" for span in shown
             if (is_outcome(span.status) or is_description(span.status))
             and span.longest() < READABLE]
    if not any(is_outcome(span.status) and span.longest() >= READABLE for span in shown):
        notes.append("no outcome readable")
    if shown and shown[-1].status == "":
        notes.append("status blank at the end")
    return notes


CHECKS = (("wrong result", wrong_result), ("lost prompt", lost_prompt),
          ("no readable outcome", unreadable))


def description_notes(run, shown):
    """A fault's failure description that names another place than the fault's."""
    described = sorted({span.status for span in shown if is_description(span.status)})
    expected = run.disturbance.description()
    if expected and described != [expected]:
        return [f"described {described}, expected {expected!r}"]
    return []


def end_notes(run, shown):
    """An end status that does not say whether the device is attached. Only a note: a device
    that a fault keeps from being opened is rightly "not detected" while plugged in."""
    end = shown[-1].status if shown else ""
    attached = end.endswith(" connected")
    if end and (attached != run.plugged or (not attached and end != NOT_DETECTED)):
        return [f"ends on {end!r} with the device {'in' if run.plugged else 'out'}"]
    return []


class Soak:
    """The daemon, the tmux server, the updater's pane and its recorder, and the runs."""

    def __init__(self, updater, daemon, tmux, seed):
        self.updater = updater
        self.daemon = daemon
        self.tmux = tmux
        self.seed = seed
        self.pane = None
        self.recorder = None
        self.starts = 0
        self.device = None
        self.daemon_up = True
        self.daemon_errors = []
        # The updater writes failure descriptions to standard error; on the pane they would
        # overwrite the window until its next full repaint.
        self.errors = os.path.join(daemon.runtime, "updater.stderr")

    def start_updater(self):
        self.starts += 1
        self.pane = self.tmux.start(f"updater-{self.starts}", self.updater,
                                    {"XDG_RUNTIME_DIR": self.daemon.runtime}, self.errors)
        self.recorder = Recorder(self.pane)
        self.recorder.start()

    def restart_updater(self):
        """After a crash or a stuck run: ends what is left and starts a new updater."""
        self.recorder.stop()
        if self.pane.end():
            remove_stale_flag()
        self.start_updater()

    def stop(self):
        if self.recorder:
            self.recorder.stop()

    def steady(self, condition, what, hold=0.3, timeout=WAIT):
        """Waits until the views have met `condition` for `hold` seconds."""
        def held():
            since = self.recorder.held_since(lambda view: view is not None and condition(view))
            return since is not None and time.monotonic() - since >= hold
        eventually(held, what, timeout, POLL)

    def fresh_device(self):
        """Unplugs the previous device and plugs in a new RK-7700 on 1.00."""
        if self.device and self.daemon.plugged(self.device):
            self.daemon.run("unplug", self.device)
        self.steady(lambda view: view.status == NOT_DETECTED, "the window to show no device")
        self.device = self.daemon.plug_rk7700()
        self.steady(lambda view: view.status == CONNECTED_OLD and "Update Firmware" in view.enabled,
                    "the window to show the new device")

    def press_update(self, run):
        """Presses u; the time of the press."""
        pressed = time.monotonic()
        self.pane.keys("u")
        run.act("u")
        try:
            eventually(lambda: not idle(self.recorder.view()), "the update to start", WAIT, POLL)
        except Failure:
            run.notes.append("the update did not start")
        return pressed

    def perform(self, number):
        rng = random.Random(f"{self.seed}:{number}")
        run = Run(number, Disturbance.draw(rng), Person.draw(rng))
        self.fresh_device()
        run.device = self.device
        if run.disturbance.family == "fault" and run.disturbance.kind != "none":
            self.daemon.run("fault", self.device, run.disturbance.kind, *run.disturbance.arguments)
        run.pressed = self.press_update(run)
        self.drive(run)
        run.changes = self.recorder.since(run.pressed)
        if run.end == "idle":
            run.firmware = self.firmware_after(run)
        run.kind = classify(run)
        if run.end != "idle":
            self.restart_updater()
        return run

    def drive(self, run):
        """Acts out the disturbance and the person until the updater is idle again."""
        steps = self.disturbance_steps(run)
        answered = set()
        while True:
            now = time.monotonic()
            if self.pane.ended():
                run.end = "crash"
                break
            while steps and now - run.pressed >= steps[0][0]:
                steps.pop(0)[1]()
            self.person(run, now, answered)
            if not steps and self.settled(run, now):
                run.end = "idle"
                break
            if now - run.pressed > STUCK:
                run.end = "stuck"
                break
            time.sleep(POLL)
        run.ended = time.monotonic()

    def settled(self, run, now):
        """Idle for SETTLE s, and as long since the last action."""
        since = self.recorder.held_since(idle)
        if since is None:
            return False
        return now - max([since] + [moment for moment, _ in run.actions]) >= SETTLE

    def person(self, run, now, answered):
        """Unplugs the device when the status asks for it and presses OK on a prompt, each once
        per showing and only after the reaction time; touches no device while the daemon is
        down."""
        asked = self.recorder.held_since(lambda view: UNPLUG_REQUEST in view.status)
        if (asked is not None and now - asked >= run.person.unplug_after and self.daemon_up
                and ("unplug", asked) not in answered):
            answered.add(("unplug", asked))
            if self.daemon.plugged(self.device):
                self.daemon.run("unplug", self.device)
                run.act("person unplugs")
        prompted = self.recorder.held_since(lambda view: "OK" in view.buttons)
        if (prompted is not None and now - prompted >= run.person.ok_after
                and ("ok", prompted) not in answered):
            answered.add(("ok", prompted))
            self.pane.keys("o")
            run.act("person presses OK")

    def disturbance_steps(self, run):
        """What the disturbance does, as (seconds after the press, action)."""
        disturbance = run.disturbance
        if disturbance.family == "unplug":
            return [(disturbance.moment, lambda: self.unplug(run)),
                    (disturbance.moment + disturbance.delay, lambda: self.replug(run))]
        if disturbance.family == "daemon":
            return [(disturbance.moment, lambda: self.end_daemon(run)),
                    (disturbance.moment + disturbance.delay, lambda: self.restart_daemon(run))]
        return []

    def unplug(self, run):
        try:
            self.daemon.run("unplug", self.device)
            run.act("unplug")
        except Failure as failure:
            run.act(f"unplug refused: {failure}")

    def replug(self, run):
        if self.daemon.plugged(self.device):
            run.act("re-plug: already plugged")
            return
        self.daemon.run("plug", self.device)
        run.act("re-plug")

    def end_daemon(self, run):
        """Ends the daemon; the device's state goes with it, so the run remembers whether the
        update had committed its image by then."""
        history = self.recorder.since(run.pressed)
        run.committed = any(change.view.status.endswith(COMMITTED) for change in history)
        self.daemon_up = False
        if run.disturbance.kind == "SIGKILL":
            self.daemon.kill()
        else:
            try:
                self.daemon.stop()
            except Failure as failure:
                self.daemon_errors.append(f"run {run.number}: {failure}")
                run.notes.append("the daemon did not end cleanly on SIGTERM")
        run.act(f"daemon {run.disturbance.kind}")

    def restart_daemon(self, run):
        self.daemon.start()
        self.device = self.daemon.plug_rk7700()
        self.daemon_up = True
        run.act(f"daemon restarted, device {self.device} plugged")

    def firmware_after(self, run):
        """What the device runs once it starts again: unplugged and plugged in, since a device
        runs what it was updated to only after it started anew. For a daemon that was ended, the
        device of the run is gone with it: 1.01 when the update had committed by then."""
        run.plugged = self.daemon.plugged(self.device)
        if run.plugged:
            self.daemon.run("unplug", self.device)
        self.daemon.run("plug", self.device)
        firmware = self.daemon.firmware(self.device)
        if run.committed and firmware == OLD:
            return NEW
        return firmware

    def quit(self):
        """q must end the updater with status 0 and release the flag; what failed, if anything."""
        pid = self.pane.pid
        self.recorder.stop()
        self.pane.keys("q")
        status = self.pane.exit_status()
        if status != 0:
            return f"q ended the updater with status {status}"
        if holds_flag(pid):
            return "the updater-active flag is still held after q"
        return None


def unexpected_errors(path):
    """The lines of the updater's standard error other than failure descriptions (a sanitizer's
    report, for one)."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as errors:
        return [line.rstrip("\n") for line in errors if not line.startswith(DESCRIPTIONS)]


def report(runs, seed, problems):
    """Prints the counts and a line for every run that is neither a success nor a clean failure
    or that has notes; True when the soak passed."""
    counts = collections.Counter(run.kind for run in runs)
    print(f"\nsoak: seed {seed}, {len(runs)} runs")
    for kind in CLASSES:
        print(f"  {kind:22} {counts[kind]}")
    print("per disturbance:")
    per = collections.defaultdict(collections.Counter)
    for run in runs:
        per[run.disturbance.label()][run.kind] += 1
    for label in sorted(per):
        line = ", ".join(f"{kind} {count}" for kind, count in per[label].items())
        print(f"  {label:24} {line}")
    remarkable = [run for run in runs
                  if run.kind not in ("success", "clean failure") or run.notes]
    if remarkable:
        print("runs to look at:")
        for run in remarkable:
            print(run.summary(seed))
    for problem in problems:
        print(f"FAIL: {problem}")
    return not problems and not any(run.kind in BAD for run in runs)


def soak(updater, emu, numbers, seed):
    runs, problems = [], []
    with Daemon(emu) as daemon, Tmux("soak") as tmux:
        session = Soak(updater, daemon, tmux, seed)
        try:
            session.start_updater()
            session.steady(lambda view: view.status == NOT_DETECTED, "the updater to start")
            if not holds_flag(session.pane.pid):
                print("warning: the updater holds no flag segment of its own; run the soak "
                      "inside its own IPC namespace (unshare --ipc)")
            for number in numbers:
                run = session.perform(number)
                runs.append(run)
                print(f"run {number}: {run.disturbance} -> {run.kind} "
                      f"({run.ended - run.pressed:.1f} s)", flush=True)
            problems += session.daemon_errors
            if failure := session.quit():
                problems.append(failure)
        except Failure as failure:
            screen = session.pane.screen() if session.pane else ""
            problems.append(f"{failure}\n--- screen ---\n{screen}\n"
                            f"--- daemon ---\n{daemon.daemon_log()}")
        finally:
            session.stop()
            if session.pane and session.pane.end():
                remove_stale_flag()
        if errors := unexpected_errors(session.errors):
            problems.append("the updater wrote to standard error:\n" + "\n".join(errors[-50:]))
    return report(runs, seed, problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("updater")
    parser.add_argument("emu")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", type=int, default=None, help="replay this run of the seed")
    arguments = parser.parse_args()
    seed = arguments.seed if arguments.seed is not None else random.randrange(1 << 31)
    numbers = [arguments.only] if arguments.only else range(1, arguments.runs + 1)
    return 0 if soak(arguments.updater, arguments.emu, numbers, seed) else 1


if __name__ == "__main__":
    sys.exit(main())
