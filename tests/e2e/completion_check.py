#!/usr/bin/env python3
"""The bash completion of rk7700-emu against a daemon of its own with device 1 plugged in and
device 2 unplugged: a table of command lines and what completing their last word offers.

Usage: completion_check.py COMPLETION RK7700_EMU
"""

import subprocess
import sys

from e2e_support import Daemon, Failure

# (the words before the one completed, the word's start, what is offered)
CASES = [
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


def offered(completion, emu, env, before, current):
    words = [emu, *before, current]
    script = (f'source "$1"; COMP_WORDS=("${{@:2}}"); COMP_CWORD={len(words) - 1}; '
              '_rk7700_emu; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script, "bash", completion, *words], env=env,
                            capture_output=True, text=True, check=True)
    return result.stdout.split()


def main(completion, emu):
    with Daemon(emu) as daemon:
        daemon.plug_rk7700()
        second = daemon.plug_rk7700()
        daemon.run("unplug", second)
        failures = 0
        for before, current, expected in CASES:
            got = offered(completion, emu, daemon.env, before, current)
            if got != expected.split():
                print(f"FAIL: rk7700-emu {' '.join(before)} {current!r}<Tab> offers {got}, "
                      f"not {expected.split()}")
                failures += 1
    if failures:
        return 1
    print("completion: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: completion_check.py COMPLETION RK7700_EMU")
    try:
        sys.exit(main(*sys.argv[1:]))
    except Failure as failure:
        sys.exit(f"FAIL: {failure}")
