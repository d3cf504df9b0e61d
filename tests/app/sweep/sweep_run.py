#!/usr/bin/env python3
"""Runs the sweep (sweep_test) in shards side by side and prints what it found.

Each shard is a process of its own, in an IPC namespace of its own (unshare --ipc), with its own
XDG_RUNTIME_DIR and XDG_STATE_HOME, on the time scale given (RK_TIME_SCALE); GoogleTest's own
sharding deals the cases out, and each case adds one JSON line to its shard's results. Most of a
case is waiting, so many more shards than cores fit.

Prints the table of events by phase (in each cell the cases that violated an invariant and all
cases), every violation grouped by invariant and what happened (with the events and points where
it happened, and one case to rerun alone), the cases whose point was never reached, and ends
with the line "sweep: N cases, M violations" (M counts violating cases). Exit status 1 when a
case violated an invariant or failed to run, or a shard did not end as GoogleTest ends or left
cases out.

Usage: sweep_run.py SWEEP_TEST [--shards K] [--every N] [--scale S] [--filter GTEST_FILTER]
                   [--keep FOLDER]
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PHASES = ("prepare", "write", "verify", "commit", "replug", "return", "confirm", "outcome")
# GoogleTest's exit status when every case ran and some failed; anything else is a crash, a
# sanitizer's report or a failure to start.
TESTS_FAILED = 1


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sweep_test")
    parser.add_argument("--shards", type=int, default=32)
    parser.add_argument("--every", type=int, default=1, help="every Nth point only")
    parser.add_argument("--scale", type=int, default=50, help="RK_TIME_SCALE")
    parser.add_argument("--filter", default="Sweep/*", help="a GoogleTest filter")
    parser.add_argument("--keep", help="keep the shards' logs and results in this folder")
    return parser.parse_args()


def isolated():
    """The command prefix that gives a process an IPC namespace of its own."""
    if os.geteuid() == 0:
        return ["unshare", "--ipc", "--"]
    return ["unshare", "--user", "--map-root-user", "--ipc", "--"]


def run_shards(args, folder):
    shards = []
    for index in range(args.shards):
        home = os.path.join(folder, f"shard-{index}")
        for sub in ("runtime", "state"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        environment = dict(os.environ,
                           XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                           XDG_STATE_HOME=os.path.join(home, "state"),
                           RK_TIME_SCALE=str(args.scale),
                           RK_SWEEP_EVERY=str(args.every),
                           RK_SWEEP_RESULTS=os.path.join(home, "results.jsonl"),
                           GTEST_TOTAL_SHARDS=str(args.shards),
                           GTEST_SHARD_INDEX=str(index))
        log = open(os.path.join(home, "log.txt"), "w")
        process = subprocess.Popen(
            isolated() + [args.sweep_test, f"--gtest_filter={args.filter}", "--gtest_brief=1"],
            env=environment, stdout=log, stderr=subprocess.STDOUT)
        shards.append((index, home, process, log))
    broken = []
    for index, home, process, log in shards:
        status = process.wait()
        log.close()
        if status not in (0, TESTS_FAILED):
            broken.append((index, status, os.path.join(home, "log.txt")))
    return shards, broken


def expected_cases(args):
    """How many cases the filter and the sample select: each shard must record all of its own."""
    listed = subprocess.run([args.sweep_test, "--gtest_list_tests", f"--gtest_filter={args.filter}"],
                            env=dict(os.environ, RK_SWEEP_EVERY=str(args.every)),
                            capture_output=True, text=True, check=True).stdout
    return sum(1 for line in listed.splitlines() if line.startswith("  "))


def read_cases(shards):
    cases = []
    for _, home, _, _ in shards:
        path = os.path.join(home, "results.jsonl")
        if os.path.exists(path):
            with open(path) as results:
                cases.extend(json.loads(line) for line in results if line.strip())
    return cases


def print_table(cases):
    events = list(dict.fromkeys(case["event"] for case in cases))
    cells = collections.defaultdict(lambda: [0, 0])
    for case in cases:
        for key in ((case["event"], case["phase"]), (case["event"], "all"),
                    ("all", case["phase"]), ("all", "all")):
            cells[key][0] += 1 if case["violations"] else 0
            cells[key][1] += 1
    columns = list(PHASES) + ["all"]
    width = max(len(event) for event in events + ["all"])
    print("violating/all cases, by event and phase:")
    print(" " * width + "".join(f"{column:>11}" for column in columns))
    for event in events + ["all"]:
        row = "".join(f"{'%d/%d' % tuple(cells[(event, column)]):>11}" for column in columns)
        print(f"{event:<{width}}{row}")


def kind_of(violation):
    """A violation with its moments, durations and addresses taken out, so that the same fault at
    different points reads the same."""
    kind = re.sub(r"\+[0-9.]+ ms", "+T", violation)
    kind = re.sub(r"[0-9]+ us", "N us", kind)
    return re.sub(r"0x[0-9A-F]{4}", "0x....", kind)


def print_violations(cases, sweep_test, scale):
    groups = collections.defaultdict(list)
    for case in cases:
        for violation in case["violations"]:
            groups[kind_of(violation)].append(case)
    if not groups:
        return
    print("\nviolations, grouped (cases: events; phases; one case to rerun alone):")
    for kind in sorted(groups, key=lambda k: (k.split(":")[0], -len(groups[k]))):
        found = groups[kind]
        events = collections.Counter(case["event"] for case in found)
        phases = collections.Counter(case["phase"] for case in found)
        first = found[0]
        print(f"- {kind}\n    {len(found)} cases: "
              + ", ".join(f"{event} {count}" for event, count in events.most_common())
              + "\n    phases: " + ", ".join(f"{phase} {count}" for phase, count in
                                           phases.most_common())
              + f"\n    e.g. RK_TIME_SCALE={scale} {sweep_test} "
              f"--gtest_filter='Sweep/SweepCaseTest.Case/{first['point']}__{first['event']}'")


def main():
    args = arguments()
    folder = args.keep or tempfile.mkdtemp(prefix="rk-sweep-")
    if args.keep:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    began = time.monotonic()
    try:
        expected = expected_cases(args)
        shards, broken = run_shards(args, folder)
        cases = read_cases(shards)
        print_table(cases)
        print_violations(cases, args.sweep_test, args.scale)
        missed = [case for case in cases if not case["struck"]]
        if missed:
            print(f"\nnever struck (the update did not reach the point): {len(missed)} cases: "
                  + ", ".join(f"{case['point']}__{case['event']}" for case in missed[:20])
                  + (" ..." if len(missed) > 20 else ""))
        failed = [case for case in cases if case["broken"]]
        if failed:
            print(f"\nfailed to run (see the shards' logs): {len(failed)} cases: "
                  + ", ".join(f"{case['point']}__{case['event']}" for case in failed[:20]))
        for index, status, log in broken:
            print(f"\nshard {index} ended with status {status}; its log:")
            with open(log) as text:
                print(text.read()[-4000:])
        if len(cases) != expected:
            print(f"\n{expected - len(cases)} of {expected} cases are missing: a shard ended early")
        violating = sum(1 for case in cases if case["violations"])
        print(f"\ntime: {time.monotonic() - began:.0f} s with {args.shards} shards")
        print(f"sweep: {len(cases)} cases, {violating} violations")
        return 1 if violating or broken or failed or len(cases) != expected else 0
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
