#!/usr/bin/env python3
"""Prints one table of every benchmark's figures against its goal.

Reads the Google Benchmark JSON files (one per program, named <program>.json) in the folder
given, and the goals of bench/goals.json. A row per goal (name, figure, goal, met or not); an entry
without "goal" is a figure shown beside them with no verdict; a figure of a program that has
no entry is listed after them with its goal left empty. Exits
non-zero when a goal is missed or a program's figure is missing.
"""
import json
import re
import statistics
import sys
from pathlib import Path

# Options Google Benchmark writes into a run's name; goals name the run without them.
_OPTION = re.compile(r"^(iterations|repeats|min_time|min_warmup_time|threads):|^(manual_time|real_time|process_time)$")
_TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
_OPS = {"<=": lambda a, b: a <= b, "<": lambda a, b: a < b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b}


def base_name(run_name):
    return "/".join(part for part in run_name.split("/") if not _OPTION.search(part))


def load_runs(folder):
    runs = {}
    for path in sorted(Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError) as error:
            print(f"{path.name}: unreadable ({error})", file=sys.stderr)
            continue
        runs[path.stem] = data.get("benchmarks", [])
    return runs


def figure_of(rows, goal):
    """The goal's figure in its unit, or None with the reason."""
    name, aggregate, figure = goal["name"], goal.get("aggregate"), goal["figure"]
    chosen = [r for r in rows if base_name(r.get("run_name", r["name"])) == name]
    if aggregate:
        chosen = [r for r in chosen if r.get("aggregate_name") == aggregate]
    else:
        chosen = [r for r in chosen if r.get("run_type", "iteration") == "iteration"]
    if not chosen:
        return None, "not run"
    errors = [r.get("error_message", "") for r in chosen if r.get("error_occurred")]
    if errors:
        return None, "error: " + errors[0]
    values = []
    for r in chosen:
        if figure in ("real_time", "cpu_time"):
            seconds = r[figure] * _TO_SECONDS[r.get("time_unit", "ns")]
            values.append(seconds / _TO_SECONDS[goal["unit"]])
        elif figure in r:
            values.append(float(r[figure]))
    if not values:
        return None, f"no {figure}"
    return statistics.median(values), ""


def number(value):
    if value == 0 or abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}"


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path("build/release/bench-results")
    goals_file = Path(argv[2]) if len(argv) > 2 else Path(__file__).with_name("goals.json")
    goals = json.loads(goals_file.read_text())
    runs = load_runs(folder)
    table = []
    missed = 0
    for goal in goals:
        value, problem = figure_of(runs.get(goal["bench"], []), goal)
        unit = goal["unit"]
        if "goal" not in goal:
            # A figure read beside a goal (CPU time, load, where memory goes): no verdict.
            table.append((goal["label"], problem if value is None else f"{number(value)} {unit}".strip(), "", ""))
            continue
        goal_text = f"{goal['op']} {number(goal['goal'])} {unit}".strip()
        if value is None:
            table.append((goal["label"], problem, goal_text, "no"))
            missed += 1
            continue
        met = _OPS[goal["op"]](value, goal["goal"])
        missed += 0 if met else 1
        table.append((goal["label"], f"{number(value)} {unit}".strip(), goal_text, "yes" if met else "NO"))
    with_goal = {(g["bench"], g["name"]) for g in goals}
    for program, rows in sorted(runs.items()):
        for r in rows:
            if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
                continue
            name = base_name(r.get("run_name", r["name"]))
            if (program, name) in with_goal:
                continue
            seconds = r["real_time"] * _TO_SECONDS[r.get("time_unit", "ns")]
            unit = "ms" if seconds >= 1e-3 else "us" if seconds >= 1e-6 else "ns"
            label = f"{program} {name}" + (" (median)" if r.get("run_type") == "aggregate" else "")
            table.append((label, f"{number(seconds / _TO_SECONDS[unit])} {unit}", "", ""))
    header = ("benchmark", "figure", "goal", "met")
    widths = [max(len(row[i]) for row in table + [header]) for i in range(4)]
    line = " | ".join(h.ljust(w) for h, w in zip(header, widths))
    print(line)
    print("-+-".join("-" * w for w in widths))
    for row in table:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)))
    with_verdict = sum(1 for g in goals if "goal" in g)
    print(f"\n{with_verdict - missed} of {with_verdict} goals met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
