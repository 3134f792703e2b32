#!/usr/bin/env python3
"""Runs every GoogleTest executable of a build as one process, in shuffled orders.

CTest runs each test file's tests as an entry of its own, so state one test leaves behind
for another in the same executable goes unseen there. This runs each executable once per
seed with all of its tests (its entries' selection arguments dropped), under the wrapper,
environment and working folder CTest gives its entries, with --gtest_shuffle and
--gtest_random_seed=N.

    tests/support/run-shuffled.py [--build build/ci] [--seeds 1,2,3] [-j 3] [-R regex]

Exit status 0 when every run passed; the failed runs' last lines are printed, and each
run's whole output is kept under <build>/shuffled/.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

SELECTION_FLAGS = ("--corvalen_test=", "--corvalen_source=", "--gtest_filter=")


def ctest_tests(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["tests"]


def is_gtest_executable(path):
    # Scripts (shell wrappers, the install check) are not GoogleTest programs.
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        return False
    with open(path, "rb") as f:
        if f.read(4) != b"\x7fELF":
            return False
    with open(path, "rb") as f:
        return b"gtest_random_seed" in f.read()


def split_command(command):
    """(wrapper arguments, executable, own arguments) of one CTest command."""
    for i, arg in enumerate(command):
        if is_gtest_executable(arg):
            own = [a for a in command[i + 1:] if not a.startswith(SELECTION_FLAGS)]
            return command[:i], arg, own
    return None


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def plan_runs(tests, pattern):
    """One run per executable (and wrapper): the first entry's setting, the entries' time."""
    runs = {}
    for test in tests:
        split = split_command(test.get("command", []))
        if not split:
            continue
        wrapper, exe, own = split
        props = properties(test)
        if pattern and not re.search(pattern, os.path.basename(exe)):
            continue
        key = (tuple(wrapper), exe, tuple(own))
        run = runs.setdefault(key, {
            "name": os.path.basename(exe) + ("" if not wrapper else " (" + os.path.basename(wrapper[0]) + ")"),
            "command": wrapper + [exe] + own,
            "env": props.get("ENVIRONMENT", []),
            "cwd": props.get("WORKING_DIRECTORY"),
            "timeout": 0,
        })
        run["timeout"] += float(props.get("TIMEOUT", 120))
    return list(runs.values())


def run_one(run, seed, logs):
    env = dict(os.environ)
    for item in run["env"]:
        name, _, value = item.partition("=")
        env[name] = value
    command = run["command"] + ["--gtest_shuffle", f"--gtest_random_seed={seed}"]
    log = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.-]+", "_", run["name"]) + f".seed{seed}.log")
    started = time.monotonic()
    with open(log, "w") as out:
        try:
            code = subprocess.run(command, cwd=run["cwd"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT,
                                  timeout=run["timeout"]).returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
    return run["name"], seed, code, time.monotonic() - started, log


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--seeds", default="1,2,3")
    parser.add_argument("-j", "--jobs", type=int, default=3)
    parser.add_argument("-R", "--regex", default=None, help="only executables whose name matches")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    seeds = [int(s) for s in args.seeds.split(",") if s]
    runs = plan_runs(ctest_tests(build), args.regex)
    if not runs:
        print("no GoogleTest executable found", file=sys.stderr)
        return 1
    logs = os.path.join(build, "shuffled")
    os.makedirs(logs, exist_ok=True)

    failed = []
    passed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(run_one, run, seed, logs) for run in runs for seed in seeds]
        for future in concurrent.futures.as_completed(futures):
            name, seed, code, seconds, log = future.result()
            ok = code == 0
            print(f"{'ok    ' if ok else 'FAILED'} {name} seed {seed} ({seconds:.0f} s)", flush=True)
            if ok:
                passed += 1
            else:
                failed.append((name, seed, code, log))
    for name, seed, code, log in failed:
        print(f"\n--- {name}, seed {seed}: exit {code}, {log}")
        with open(log, errors="replace") as f:
            lines = f.readlines()
        shown = [l for l in lines if "[  FAILED  ]" in l] or lines[-20:]
        sys.stdout.writelines(shown[-30:])
    print(f"\n{passed} passed, {len(failed)} failed")
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main())
