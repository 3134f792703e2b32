#!/usr/bin/env python3
"""Refuses an include inside app/ that points up a layer, or from one subsystem's screens
into another's.

    check-layers.py [ROOT]      check the tree at ROOT (default: the checkout)
    check-layers.py --self-test plant wrong includes in copies of the tree; each must fail

A file's layer follows from its path alone (LAYERS, lowest first). A file may include
files of its own layer and of the layers below. The subsystems' state and logic may use
each other; their screens reach each other only by route name.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SUBSYSTEMS = ("account", "connection", "plans", "content")

# The layers, lowest first, each with its path patterns; a pattern ending in "/" takes the
# folder and everything below it, and the longest pattern that matches names a file's layer.
LAYERS = [
    ("foundation", ["app/foundation/"]),
    ("service", ["app/service/"]),
    ("state", [f"app/{s}/state/" for s in SUBSYSTEMS]),
    ("ui", ["app/ui/"]),
    ("screens", [f"app/{s}/" for s in SUBSYSTEMS]),
    ("shell", ["app/shell/", "app/entry.cpp"]),
]
RANK = {layer: rank for rank, (layer, _) in enumerate(LAYERS)}
# Layers whose files of two subsystems may not include each other (the subsystem is the
# folder under app/).
APART = {"screens"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"(app/[^"]+)"', re.M)
SOURCE = (".h", ".cpp")


def layer_of(path):
    """(layer, subsystem) of an app/ path, or None for a path of no layer."""
    best = None
    for layer, patterns in LAYERS:
        for pattern in patterns:
            if path == pattern or (pattern.endswith("/") and path.startswith(pattern)):
                if best is None or len(pattern) > len(best[0]):
                    best = (pattern, layer)
    if best is None:
        return None
    return best[1], path.split("/")[1]


def app_files(root):
    for folder, _, names in os.walk(os.path.join(root, "app")):
        for name in sorted(names):
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def violations(root):
    found = []
    for path in app_files(root):
        own = layer_of(path)
        if own is None:
            found.append(f"{path}: in no layer (LAYERS in scripts/check-layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for line, target in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            other = layer_of(target)
            if other is None:
                found.append(f"{path}:{line}: includes {target}, which is in no layer")
            elif RANK[other[0]] > RANK[own[0]]:
                found.append(f"{path}:{line}: {own[0]} includes {target} of the {other[0]} layer above it")
            elif own[0] == other[0] and own[0] in APART and own[1] != other[1]:
                found.append(f"{path}:{line}: {own[0]} of {own[1]} includes {target} of {other[1]} "
                             f"(reach another subsystem's screens by route name)")
    return found


def check(root):
    found = violations(root)
    for v in found:
        print(v)
    files = sum(1 for _ in app_files(root))
    print(f"{files} files of app/, {len(found)} includes against the layers")
    return 1 if found else 0


# Planted includes: (row name, layer of the including file, layer of the included file,
# from another subsystem, the checker must refuse it). Files are picked from the tree as it
# is, so the rows follow files that move; a row naming a layer the tree does not have (yet)
# is reported and skipped.
PLANTED = [
    ("foundation_includes_service", "foundation", "service", False, True),
    ("foundation_includes_shell", "foundation", "shell", False, True),
    ("service_includes_screens", "service", "screens", False, True),
    ("service_includes_state", "service", "state", False, True),
    ("state_includes_ui", "state", "ui", False, True),
    ("state_includes_shell", "state", "shell", False, True),
    ("ui_includes_shell", "ui", "shell", False, True),
    ("state_includes_screens", "state", "screens", False, True),
    ("ui_includes_screens", "ui", "screens", False, True),
    ("screens_include_other_screens", "screens", "screens", True, True),
    ("screens_include_shell", "screens", "shell", False, True),
    ("service_includes_foundation", "service", "foundation", False, False),
    ("screens_include_service", "screens", "service", False, False),
    ("screens_include_own_screens", "screens", "screens", False, False),
    ("state_includes_other_state", "state", "state", True, False),
    ("ui_includes_state", "ui", "state", False, False),
    ("shell_includes_state", "shell", "state", False, False),
    ("screens_include_ui", "screens", "ui", False, False),
    ("shell_includes_screens", "shell", "screens", False, False),
]


def pick(files, layer, header, avoid_subsystem=None, same_subsystem=None, not_path=None):
    for path in files:
        if path == not_path:
            continue
        own = layer_of(path)
        if own is None or own[0] != layer or (header and not path.endswith(".h")):
            continue
        if avoid_subsystem is not None and own[1] == avoid_subsystem:
            continue
        if same_subsystem is not None and own[1] != same_subsystem:
            continue
        return path
    return None


def self_test(root):
    files = sorted(app_files(root))
    failures = 0
    ran = 0
    with tempfile.TemporaryDirectory(prefix="layers-check-") as tmp:
        copy = os.path.join(tmp, "tree")
        shutil.copytree(os.path.join(root, "app"), os.path.join(copy, "app"),
                        ignore=shutil.ignore_patterns("*.txt", "*.pem", "*.json"))
        clean = subprocess.run([sys.executable, __file__, copy], capture_output=True, text=True)
        if clean.returncode != 0:
            print("the unchanged copy is refused:\n" + clean.stdout)
            return 1
        for name, source_layer, target_layer, across, refused in PLANTED:
            if source_layer not in RANK or target_layer not in RANK:
                print(f"{name}: skipped, no {source_layer if source_layer not in RANK else target_layer} layer yet")
                continue
            source = pick(files, source_layer, header=False)
            if source is None:
                print(f"{name}: skipped, no file of the {source_layer} layer yet")
                continue
            subsystem = layer_of(source)[1]
            target = pick(files, target_layer, header=True,
                          avoid_subsystem=subsystem if across else None,
                          same_subsystem=subsystem if not across and target_layer == source_layer else None,
                          not_path=source[:-len(".cpp")] + ".h")
            if target is None:
                print(f"{name}: skipped, no header of the {target_layer} layer yet")
                continue
            planted = os.path.join(copy, source)
            with open(planted, encoding="utf-8") as f:
                original = f.read()
            with open(planted, "w", encoding="utf-8") as f:
                f.write(f'#include "{target}"\n' + original)
            result = subprocess.run([sys.executable, __file__, copy], capture_output=True, text=True)
            with open(planted, "w", encoding="utf-8") as f:
                f.write(original)
            ran += 1
            said = f"{source}:1:" in result.stdout
            ok = (result.returncode != 0 and said) if refused else result.returncode == 0
            print(f"{name}: {source} includes {target}: "
                  f"{'refused' if result.returncode else 'taken'} ({'as it must' if ok else 'WRONG'})")
            if not ok:
                failures += 1
                print(result.stdout)
    if ran == 0:
        print("no planted row could run")
        return 1
    return 1 if failures else 0


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test(argv[2] if len(argv) > 2 else here)
    return check(argv[1] if len(argv) > 1 else here)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
