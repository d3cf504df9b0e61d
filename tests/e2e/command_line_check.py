#!/usr/bin/env python3
"""--help, --version and a bad option for each executable, a table: each is answered at once on
the right stream with the right status, without a display or a terminal (standard input is not
one, DISPLAY and WAYLAND_DISPLAY are unset), so none of them opens a window or a screen.

Usage: command_line_check.py UPDATER UPDATER_TUI UPDATER_CLI RK7700_EMU VERSION
"""

import os
import subprocess
import sys

from e2e_support import WAIT, c_locale


def cases(updater, tui, cli, emu, version):
    """(executable, argument, status, standard output starts with, standard error holds)"""
    rows = []
    for program, usage in [(updater, "usage: rk7700-updater [--help | --version]"),
                           (tui, "usage: rk7700-updater-tui [--help | --version]"),
                           (cli, "usage: rk7700-updater-cli list [--json] [--image FILE]\n"),
                           (emu, "usage: rk7700-emu COMMAND [ARGUMENTS]")]:
        name = os.path.basename(program)
        rows += [(program, "--help", 0, usage, ""),
                 (program, "--version", 0, f"{name} {version}\n", ""),
                 (program, "--no-such-option", 2, "", usage)]
    # The command line also takes the short form.
    rows.append((cli, "-h", 0, "usage: rk7700-updater-cli list", ""))
    return rows


def main(updater, tui, cli, emu, version):
    env = c_locale(dict(os.environ))
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    failures = 0
    for program, argument, status, out, err in cases(updater, tui, cli, emu, version):
        result = subprocess.run([program, argument], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=WAIT)
        what = f"{os.path.basename(program)} {argument}"
        problems = []
        # Every updater's help says what drives it, and how to start and plug it.
        if argument in ("--help", "-h") and program != emu and not all(
                words in result.stdout.lower() for words in
                ("rk7700-emu serve", "rk7700-emu plug",
                 "a real rk-7700 on usb is not supported yet")):
            problems.append("the help does not say that this build drives the emulated driver")
        if result.returncode != status:
            problems.append(f"status {result.returncode}, not {status}")
        if not result.stdout.startswith(out) or (not out and result.stdout):
            problems.append(f"standard output {result.stdout!r}")
        if (err and err not in result.stderr) or (not err and result.stderr):
            problems.append(f"standard error {result.stderr!r}")
        for problem in problems:
            print(f"FAIL: {what}: {problem}")
        failures += bool(problems)
    if failures:
        return 1
    print("command lines: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: command_line_check.py UPDATER UPDATER_TUI UPDATER_CLI RK7700_EMU VERSION")
    sys.exit(main(*sys.argv[1:]))
