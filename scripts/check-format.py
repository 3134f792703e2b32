#!/usr/bin/env python3
"""Refuses a C++ file that the committed .clang-format would change.

    check-format.py [ROOT]              check every .h and .cpp under ROOT (default: the checkout)
    check-format.py --fix [ROOT]        rewrite them as clang-format says
    check-format.py --self-test [ROOT]  plant a misformatted line in a copy; the check must refuse it

Files are those git tracks, or every .h and .cpp outside build folders when ROOT is not a
git checkout (a source archive). The formatter is Debian's clang-format, or CLANG_FORMAT.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FOLDERS = ("app", "toolkit", "platform", "host", "tools", "tests", "bench", "fuzz")
SOURCE = (".h", ".cpp")
BATCH = 64


def formatter():
    tool = os.environ.get("CLANG_FORMAT") or shutil.which("clang-format")
    if not tool:
        sys.exit("check-format: clang-format is not installed (Debian package clang-format)")
    return tool


def sources(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", *FOLDERS],
                            capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout:
        names = [n for n in listed.stdout.split("\0") if n.endswith(SOURCE)]
        # A file deleted in the work tree but not yet in the index is no longer source.
        return sorted(n for n in names if os.path.isfile(os.path.join(root, n)))
    found = []
    for folder in FOLDERS:
        for top, dirs, names in os.walk(os.path.join(root, folder)):
            dirs[:] = [d for d in dirs if not d.startswith("build")]
            found += [os.path.relpath(os.path.join(top, n), root) for n in names if n.endswith(SOURCE)]
    return sorted(found)


def run(root, fix, quiet=False):
    """Number of files clang-format would change (fixed, with fix)."""
    tool = formatter()
    files = sources(root)
    if not files:
        sys.exit(f"check-format: no C++ sources under {root}")
    args = ["-i"] if fix else ["--dry-run", "--Werror"]
    batches = [files[start:start + BATCH] for start in range(0, len(files), BATCH)]

    def one(batch):
        return subprocess.run([tool, "--style=file", *args, *batch], cwd=root, capture_output=True, text=True)

    bad = 0
    with ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS") or os.cpu_count() or 1)) as pool:
        for done in pool.map(one, batches):
            if done.returncode == 0:
                continue
            if fix:
                sys.exit(done.stderr)
            # One warning per misformatted spot, each naming its file.
            named = {line.split(":", 1)[0] for line in done.stderr.splitlines() if line.endswith("]")}
            bad += max(1, len(named))
            if not quiet:
                sys.stderr.write(done.stderr)
    return bad


def self_test(root):
    """A copy of the tree with one file's first function body squeezed onto a long line must fail."""
    with tempfile.TemporaryDirectory(prefix="check-format-") as tmp:
        copy = os.path.join(tmp, "tree")
        os.makedirs(copy)
        shutil.copy(os.path.join(root, ".clang-format"), copy)
        target = "toolkit/async/planted.cpp"
        os.makedirs(os.path.join(copy, os.path.dirname(target)))
        with open(os.path.join(copy, target), "w") as f:
            f.write("int planted(int a,int b){return a+b;}\n")
        if run(copy, fix=False, quiet=True) == 0:
            print("self-test: a misformatted line passed the check", file=sys.stderr)
            return 1
        run(copy, fix=True)
        if run(copy, fix=False) != 0:
            print("self-test: the file clang-format wrote still fails the check", file=sys.stderr)
            return 1
    print("self-test: the planted line is refused, and passes once formatted")
    return 0


def main(argv):
    flags = [a for a in argv if a.startswith("--")]
    rest = [a for a in argv if not a.startswith("--")]
    root = os.path.abspath(rest[0] if rest else os.path.join(os.path.dirname(__file__), ".."))
    if "--self-test" in flags:
        return self_test(root)
    if "--fix" in flags:
        run(root, fix=True)
        return 0
    bad = run(root, fix=False)
    if bad:
        print(f"check-format: clang-format would change {bad} file(s); "
              "python3 scripts/check-format.py --fix rewrites them", file=sys.stderr)
        return 1
    print(f"check-format: {len(sources(root))} files as .clang-format says")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
