#!/usr/bin/env python3
"""Runs every GoogleTest executable of a build as one process, in shuffled orders.

CTest runs each test file's tests as an entry of its own, so state one test leaves behind
for another in the same executable goes unseen there. This runs each executable once per
seed with the tests of all its entries that share a wrapper, arguments, environment and
working folder (an entry that runs under an environment of its own, such as another
locale, or under another wrapper, is a run of its own), with --gtest_shuffle and
--gtest_random_seed=N. Each run has an application name of its own, so that runs side by
side keep apart their data folders.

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

ENTRY_FLAG = "--corvalen_test="
SOURCE_FLAG = "--corvalen_source="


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
    """(wrapper arguments, executable, own arguments, selected sources) of one CTest command.

    A --gtest_filter stays: it names the tests its wrapper can run (as root, say)."""
    for i, arg in enumerate(command):
        if is_gtest_executable(arg):
            rest = command[i + 1:]
            own = [a for a in rest if not a.startswith((ENTRY_FLAG, SOURCE_FLAG))]
            sources = [a for a in rest if a.startswith(SOURCE_FLAG)]
            return command[:i], arg, own, sources
    return None


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def plan_runs(tests, pattern):
    """One run per executable and setting (wrapper, arguments, environment, folder): the
    tests of its entries, the entries' time limits added up."""
    runs = {}
    for test in tests:
        split = split_command(test.get("command", []))
        if not split:
            continue
        wrapper, exe, own, sources = split
        props = properties(test)
        if pattern and not re.search(pattern, os.path.basename(exe)):
            continue
        env = props.get("ENVIRONMENT", []) + props.get("ENVIRONMENT_MODIFICATION", [])
        cwd = props.get("WORKING_DIRECTORY")
        key = (tuple(wrapper), exe, tuple(own), tuple(env), cwd)
        run = runs.setdefault(key, {
            "exe": os.path.basename(exe),
            "exe_path": exe,
            "wrapper": wrapper,
            "own": own,
            "sources": [],
            "env": env,
            "cwd": cwd,
            "timeout": 0,
        })
        run["sources"] += [s for s in sources if s not in run["sources"]]
        run["timeout"] += float(props.get("TIMEOUT", 120))
    # Runs of one executable are told apart by their wrapper, else by their environment.
    out = list(runs.values())
    for run in out:
        same = [r for r in out if r["exe"] == run["exe"]]
        name = run["exe"]
        if len(same) > 1:
            if any(r["wrapper"] != run["wrapper"] for r in same) and run["wrapper"]:
                flags = [a for a in run["wrapper"][1:] if a.startswith("-")]
                name += " (" + " ".join([os.path.basename(run["wrapper"][0])] + flags) + ")"
            common = set.intersection(*(set(r["env"]) for r in same))
            own_env = [e for e in run["env"] if e not in common]
            if own_env:
                name += " [" + " ".join(own_env) + "]"
            if run["own"]:
                name += " " + " ".join(run["own"])
        run["name"] = name
    return out


def environment(items):
    """The environment CTest gives an entry: its ENVIRONMENT (NAME=value) and its
    ENVIRONMENT_MODIFICATION (NAME=op:value) items, in order."""
    env = dict(os.environ)
    for item in items:
        name, _, value = item.partition("=")
        op, colon, operand = value.partition(":")
        if not colon or op not in ("set", "unset", "reset", "string_append", "string_prepend",
                                   "path_list_append", "path_list_prepend"):
            env[name] = value
        elif op == "set":
            env[name] = operand
        elif op == "unset":
            env.pop(name, None)
        elif op == "reset":
            if name in os.environ:
                env[name] = os.environ[name]
            else:
                env.pop(name, None)
        elif op == "string_append":
            env[name] = env.get(name, "") + operand
        elif op == "string_prepend":
            env[name] = operand + env.get(name, "")
        elif op == "path_list_append":
            env[name] = env[name] + os.pathsep + operand if env.get(name) else operand
        else:
            env[name] = operand + os.pathsep + env[name] if env.get(name) else operand
    return env


def run_one(run, seed, logs):
    env = environment(run["env"])
    label = re.sub(r"[^A-Za-z0-9_.-]+", "_", run["name"]).strip("_")
    entry = [ENTRY_FLAG + f"{label}_shuffled_{seed}"] if run["sources"] else []
    command = (run["wrapper"] + [run["exe_path"]] + run["own"] + entry
               + run["sources"] + ["--gtest_shuffle", f"--gtest_random_seed={seed}"])
    log = os.path.join(logs, label + f".seed{seed}.log")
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
