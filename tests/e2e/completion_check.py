#!/usr/bin/env python3
"""The bash completions of rk7700-emu and rk7700-updater-cli against a daemon of their own with
device 1 plugged in and device 2 unplugged (for the command line, also a device of serial number
SN-0002): a table of command lines per program and what completing their last word offers.

Usage: completion_check.py EMU_COMPLETION RK7700_EMU CLI_COMPLETION UPDATER_CLI
"""

import os
import subprocess
import sys
import tempfile

from e2e_support import Daemon, Failure

# (the words before the one completed, the word's start, what is offered)
EMU_CASES = [
    ([], "", "serve plug unplug fault notify status --help --version"),
    ([], "s", "serve status"),
    (["serve"], "", "--demo"),
    (["plug"], "", "--model --firmware --letter --driver --serial --port 2"),
    (["plug", "--model"], "", "RK-7700 RK-340V RK-260 RK-5820"),
    (["plug", "--model", "RK-260"], "--f", "--firmware"),
    (["plug", "--firmware"], "", ""),
    (["plug", "--serial"], "", ""),
    (["plug", "--serial", "SN-7"], "--p", "--port"),
    (["plug", "--port"], "", ""),
    (["unplug"], "", "--all 1"),
    (["fault"], "", "1 2"),
    (["fault", "1"], "fail-", "fail-write fail-read fail-command"),
    (["fault", "1"], "c", "corrupt-readback corrupt-verify clear"),
    (["notify"], "", "1 2"),
    (["status"], "", ""),
]

CLI_CASES = [
    ([], "", "list update history --help --version"),
    ([], "h", "history"),
    (["list"], "", "--json --image"),
    (["update"], "", "--yes --device --image --force --no-wait --json --verbose --quiet"),
    (["update", "--yes"], "--d", "--device"),
    # The plugged devices' ids, as `list` gives them; the unplugged device has none.
    (["update", "--device"], "", "RKEMU00001 SN-0002"),
    (["update", "--device"], "SN", "SN-0002"),
    (["update", "--device", "SN-0002"], "--i", "--image"),
    (["update", "--image"], "image.", "image.bin"),
    (["history"], "", "--json"),
]


def offered(completion, function, program, env, before, current, cwd=None):
    words = [program, *before, current]
    script = (f'source "$1"; COMP_WORDS=("${{@:2}}"); COMP_CWORD={len(words) - 1}; '
              f'{function}; printf "%s\\n" "${{COMPREPLY[@]}}"')
    result = subprocess.run(["bash", "-c", script, "bash", completion, *words], env=env,
                            capture_output=True, text=True, check=True, cwd=cwd)
    return result.stdout.split()


def check(name, completion, function, program, env, cases, cwd=None):
    failures = 0
    for before, current, expected in cases:
        got = offered(completion, function, program, env, before, current, cwd)
        if got != expected.split():
            print(f"FAIL: {name} {' '.join(before)} {current!r}<Tab> offers {got}, "
                  f"not {expected.split()}")
            failures += 1
    return failures


def main(emu_completion, emu, cli_completion, cli):
    with Daemon(emu) as daemon, tempfile.TemporaryDirectory(prefix="rk-e2e-compl-") as scratch:
        daemon.plug_rk7700()
        second = daemon.plug_rk7700()
        daemon.run("unplug", second)
        failures = check("rk7700-emu", emu_completion, "_rk7700_emu", emu, daemon.env, EMU_CASES)
        daemon.run("plug", "--serial", "SN-0002", "--port", "5")
        open(os.path.join(scratch, "image.bin"), "wb").close()
        env = dict(daemon.env, XDG_STATE_HOME=scratch)
        failures += check("rk7700-updater-cli", cli_completion, "_rk7700_updater_cli",
                          os.path.abspath(cli), env, CLI_CASES, cwd=scratch)
    if failures:
        return 1
    print("completion: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: completion_check.py EMU_COMPLETION RK7700_EMU CLI_COMPLETION UPDATER_CLI")
    try:
        sys.exit(main(*sys.argv[1:]))
    except Failure as failure:
        sys.exit(f"FAIL: {failure}")
