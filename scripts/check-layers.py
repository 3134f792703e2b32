#!/usr/bin/env python3
"""Refuses an include inside app/ that points up a layer, or from one subsystem's screens
into another's; below app/ui/, a widget include or a reach into the screen tree; a cycle
between the state folders; and a widget include in the toolkit's core.

    check-layers.py [--widgets-dir DIR] [ROOT]
                                check the tree at ROOT (default: the checkout)
    check-layers.py [--widgets-dir DIR] --self-test [ROOT]
                                plant wrong lines in the tree's texts; each must fail

DIR is the QtWidgets header folder; the widget headers are the names in it (without it, a
built-in list of the common ones).

A file's layer follows from its path alone (LAYERS, lowest first). A file may include
files of its own layer and of the layers below. The subsystems' state and logic may use
each other as long as no two state folders reach each other; their screens reach each
other only by route name. Below the screens' shared ui/, nothing includes a widget or
touches the widget tree (the root navigator, models read from the tree).

Violations that the tree still has are listed in KNOWN; each must be fixed and its entry
deleted, so the list only shrinks.
"""

import argparse
import collections
import functools
import os
import re
import sys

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
# Layers that link no widget library: no widget include, no reach into the screen tree.
NO_WIDGETS = {"foundation", "service", "state"}

# The libraries above the widget line (toolkit_ui and platform_ui); everything else under
# toolkit/ is toolkit_core.
WIDGET_FOLDERS = ("toolkit/ui/", "toolkit/view/", "platform/plugins/", "platform/webview/")
TOOLKIT_UI_FOLDERS = ("toolkit/ui/", "toolkit/view/")
# The screen tree: the root navigators, the models read from the widgets, the scope that
# provides them.
SCREEN_TREE = re.compile(
    r"\b(?:(navigatorKey|shellNavigatorKey|appModels)\s*\(|(readModel)\s*<|(ModelScope)\b)")
# Widget headers when no QtWidgets folder is given.
COMMON_WIDGETS = {
    "QAbstractButton", "QAbstractItemView", "QAbstractScrollArea", "QApplication", "QBoxLayout",
    "QButtonGroup", "QCheckBox", "QComboBox", "QDialog", "QFrame", "QGraphicsEffect",
    "QGraphicsOpacityEffect", "QGridLayout", "QHBoxLayout", "QLabel", "QLayout", "QLineEdit",
    "QListView", "QListWidget", "QMainWindow", "QMenu", "QMessageBox", "QPlainTextEdit",
    "QProgressBar", "QPushButton", "QRadioButton", "QScrollArea", "QScrollBar", "QSizePolicy",
    "QSlider", "QSpacerItem", "QSpinBox", "QStackedLayout", "QStackedWidget", "QStyle",
    "QStyleOption", "QSystemTrayIcon", "QTabWidget", "QTextEdit", "QToolButton", "QToolTip",
    "QVBoxLayout", "QWidget",
}

APP_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"(app/[^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.M)
SOURCE = (".h", ".cpp")

# Today's violations of the rules that came after the code: (path, rule, what was matched,
# how often). A violation not listed fails; so does an entry that no longer matches (or
# matches fewer times). Fix one, delete its entry.
KNOWN = [
    ("app/account/state/accounterrors.cpp", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/account/state/accounterrors.cpp", "widgets_below_ui", "toolkit/ui/page.h", 1),
    ("app/account/state/usermodel.cpp", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/account/state/usermodel.cpp", "screen_tree_below_ui", "readModel<", 1),
    ("app/account/state/usermodel.cpp", "widgets_below_ui", "toolkit/ui/modelscope.h", 1),
    ("app/account/state/usermodel.cpp", "widgets_below_ui", "toolkit/ui/navigator.h", 1),
    ("app/content/state/adselection.cpp", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/content/state/adselection.cpp", "widgets_below_ui", "toolkit/ui/navigator.h", 1),
    ("app/content/state/webcontents.cpp", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/content/state/webcontents.cpp", "screen_tree_below_ui", "readModel<", 1),
    ("app/content/state/webcontents.cpp", "widgets_below_ui", "toolkit/ui/modelscope.h", 1),
    ("app/content/state/webcontents.cpp", "widgets_below_ui", "toolkit/ui/navigator.h", 1),
    ("app/foundation/navigation.cpp", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/foundation/navigation.cpp", "screen_tree_below_ui", "shellNavigatorKey(", 1),
    ("app/foundation/navigation.h", "screen_tree_below_ui", "navigatorKey(", 1),
    ("app/foundation/navigation.h", "screen_tree_below_ui", "shellNavigatorKey(", 1),
    ("app/foundation/navigation.h", "widgets_below_ui", "toolkit/ui/navigator.h", 1),
    ("app/foundation/navigation.h", "widgets_below_ui", "toolkit/ui/routeobserver.h", 1),
]
KNOWN_RULES = {"widgets_below_ui", "screen_tree_below_ui", "state_cycle", "toolkit_core_includes_ui"}

Finding = collections.namedtuple("Finding", "path line rule text message")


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


def files_under(root, folder):
    for here, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")


def is_toolkit_core(path):
    return path.startswith("toolkit/") and not path.startswith(TOOLKIT_UI_FOLDERS)


def read_tree(root):
    """{path: text} of what the checks read: the files of app/ and of toolkit_core."""
    texts = {}
    for path in [*files_under(root, "app"), *files_under(root, "toolkit")]:
        if path.startswith("app/") or is_toolkit_core(path):
            with open(os.path.join(root, path), encoding="utf-8") as f:
                texts[path] = f.read()
    return texts


# What hides code from the checks: comments, and string and character literals. Numbers with
# a digit separator (1'000) are matched only so that it is not taken for a character literal.
# The look-ahead spares the alternatives at most positions.
HIDDEN = re.compile(r"""(?=[\d/"'R])(?:
    (?P<number>(?<![\w.])\d[\w.]*'[\w'.]*)
  | (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<literal>(?:(?<!\w)|(?<=\bu8)|(?<=\b[uUL]))R"(?P<delim>[^()\\\s]{0,16})\(.*?(?:\)(?P=delim)"|\Z)
              |"(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?))
""", re.S | re.X)


def spaces(text):
    return re.sub(r"[^\n]", " ", text)


@functools.lru_cache(maxsize=None)
def code_views(text):
    """The text without its comments, and without its comments and literals: each turned to
    spaces, line breaks kept, so that positions and line numbers stay."""
    bare, barer = [], []
    at = 0
    for m in HIDDEN.finditer(text):
        if m.group("number"):
            continue
        bare.append(text[at:m.start()])
        barer.append(text[at:m.start()])
        hidden = spaces(m.group(0))
        bare.append(m.group(0) if m.group("literal") else hidden)
        barer.append(hidden)
        at = m.end()
    bare.append(text[at:])
    barer.append(text[at:])
    return "".join(bare), "".join(barer)


def line_at(text, at):
    return text.count("\n", 0, at) + 1


def includes(code):
    """(line, target, in angle brackets) of the include lines of code without comments."""
    for m in ANY_INCLUDE.finditer(code):
        yield line_at(code, m.start()), m.group(1) or m.group(2), m.group(1) is None


def widget_headers(widgets_dir):
    """Header names that only QtWidgets has (a name that another Qt module's folder also has,
    such as qaction.h, tells nothing)."""
    if widgets_dir is None:
        return frozenset(COMMON_WIDGETS)
    names = set(os.listdir(widgets_dir))
    parent = os.path.dirname(os.path.normpath(widgets_dir))
    for other in os.listdir(parent):
        folder = os.path.join(parent, other)
        if other.startswith("Qt") and other != "QtWidgets" and os.path.isdir(folder):
            names -= set(os.listdir(folder))
    return frozenset(names)


def is_widget_include(target, angled, widgets):
    if not angled:
        return target.startswith(WIDGET_FOLDERS)
    return target == "QtWidgets" or target.startswith("QtWidgets/") or target in widgets


@functools.lru_cache(maxsize=None)
def app_includes(text):
    """(line, target) of the app/ include lines of a file."""
    return tuple((line_at(text, m.start()), m.group(1)) for m in APP_INCLUDE.finditer(text))


def state_edges(texts):
    """{(from subsystem, to subsystem): [(path, line, target)]} of the state folders."""
    edges = collections.defaultdict(list)
    for path, text in sorted(texts.items()):
        own = layer_of(path)
        if own is None or own[0] != "state":
            continue
        for line, target in app_includes(text):
            other = layer_of(target)
            if other is not None and other[0] == "state" and other[1] != own[1]:
                edges[(own[1], other[1])].append((path, line, target))
    return edges


def path_back(edges, start, goal):
    """The shortest chain of subsystems from start to goal along the edges, or None."""
    came = {start: None}
    queue = collections.deque([start])
    while queue:
        here = queue.popleft()
        if here == goal:
            chain = []
            while here is not None:
                chain.append(here)
                here = came[here]
            return chain[::-1]
        for (a, b) in sorted(edges):
            if a == here and b not in came:
                came[b] = here
                queue.append(b)
    return None


@functools.lru_cache(maxsize=None)
def file_findings(path, text, widgets):
    """What one file breaks by itself (every rule but the cycles)."""
    found = []
    if is_toolkit_core(path):
        for line, target, angled in includes(code_views(text)[0]):
            if (not angled and target.startswith(TOOLKIT_UI_FOLDERS)) or (angled and is_widget_include(target, True, widgets)):
                found.append(Finding(path, line, "toolkit_core_includes_ui", target,
                                     f"{path}:{line}: toolkit_core includes {target}, which needs widgets "
                                     f"(it belongs in toolkit/ui/ or toolkit/view/)"))
        return tuple(found)
    own = layer_of(path)
    if own is None:
        return (Finding(path, 0, "layers", path, f"{path}: in no layer (LAYERS in scripts/check-layers.py)"),)
    for line, target in app_includes(text):
        other = layer_of(target)
        if other is None:
            found.append(Finding(path, line, "layers", target, f"{path}:{line}: includes {target}, which is in no layer"))
        elif RANK[other[0]] > RANK[own[0]]:
            found.append(Finding(path, line, "layers", target,
                                 f"{path}:{line}: {own[0]} includes {target} of the {other[0]} layer above it"))
        elif own[0] == other[0] and own[0] in APART and own[1] != other[1]:
            found.append(Finding(path, line, "layers", target,
                                 f"{path}:{line}: {own[0]} of {own[1]} includes {target} of {other[1]} "
                                 f"(reach another subsystem's screens by route name)"))
    if own[0] not in NO_WIDGETS:
        return tuple(found)
    bare, code = code_views(text)
    for line, target, angled in includes(bare):
        if is_widget_include(target, angled, widgets):
            found.append(Finding(path, line, "widgets_below_ui", target,
                                 f"{path}:{line}: {own[0]} includes {target}, a widget header "
                                 f"(widgets belong in app/ui/ and above)"))
    for m in SCREEN_TREE.finditer(code):
        name = next(g for g in m.groups() if g)
        used = {"readModel": "readModel<", "ModelScope": "ModelScope"}.get(name, name + "(")
        found.append(Finding(path, line_at(code, m.start()), "screen_tree_below_ui", used,
                             f"{path}:{line_at(code, m.start())}: {own[0]} uses {used}, the screen tree "
                             f"(screens read it; below them, take what is needed from the locator or "
                             f"as an argument)"))
    return tuple(found)


def violations(texts, widgets):
    """The findings of a tree given as {path: text}."""
    found = []
    for path in sorted(texts):
        found.extend(file_findings(path, texts[path], widgets))

    edges = state_edges(texts)
    for (a, b), lines in sorted(edges.items()):
        back = path_back(edges, b, a)
        if back is None:
            continue
        back_path, back_line, _ = edges[(back[0], back[1])][0]
        via = f", which leads back to {a}" if back[1] != a else ""
        for path, line, target in lines:
            found.append(Finding(path, line, "state_cycle", target,
                                 f"{path}:{line}: {a} state includes {target}, and {back_path}:{back_line} "
                                 f"includes {back[1]} state{via}: a cycle between state folders (move what "
                                 f"both need down to service/ or foundation/, or let a signal carry it)"))
    return found


def judge(found, known):
    """The messages of what fails: violations beyond KNOWN, and KNOWN entries that no longer
    match as often as they say."""
    allowed = {(path, rule, text): count for path, rule, text, count in known}
    seen = collections.Counter((f.path, f.rule, f.text) for f in found)
    failing = []
    for f in found:
        key = (f.path, f.rule, f.text)
        if f.rule not in KNOWN_RULES or key not in allowed:
            failing.append(f.message)
        elif seen[key] > allowed[key]:
            failing.append(f"{f.message} [KNOWN allows {allowed[key]} of these in this file, found {seen[key]}]")
    for key, count in sorted(allowed.items()):
        if seen[key] < count:
            path, rule, text = key
            failing.append(f"{path}: KNOWN allows {count} {rule} '{text}', found {seen[key]}: "
                           f"allowance no longer needed: delete it (or lower its count) in scripts/check-layers.py")
    return failing


def check(root, widgets):
    texts = read_tree(root)
    failing = judge(violations(texts, widgets), KNOWN)
    for message in failing:
        print(message)
    files = sum(1 for path in texts if path.startswith("app/"))
    core = len(texts) - files
    per_rule = collections.Counter()
    for _, rule, _, count in KNOWN:
        per_rule[rule] += count
    left = ", ".join(f"{rule} {per_rule[rule]}" for rule in sorted(per_rule)) or "none"
    print(f"{files} files of app/ and {core} of toolkit_core, {len(failing)} against the layers; "
          f"known and still to fix: {left}")
    return 1 if failing else 0


NAVIGATOR_USE = "void plantedUse() { navigatorKey().currentContext(); }"
MODEL_READ = "void plantedUse() { toolkit::readModel<QObject>(nullptr); }"

# Planted lines: (row name, layer of the file planted in, what is planted, the checker must
# refuse it). What is planted:
#   ("include", layer, across)  an include of a header of that layer (of another subsystem
#                               when across, else of the same one within a layer)
#   ("line", text)              that line
#   ("along",)                  in a state folder X where the tree has X -> Y outside any
#                               cycle, an include of another header of Y
#   ("against",)                in Y where the tree has X -> Y, an include of a header of X
#   ("drop_known",)             the first KNOWN entry's lines taken out of its file
# Files are picked from the tree as it is, so the rows follow files that move; a row that
# the tree cannot give a file or an edge (yet) is reported and skipped.
PLANTED = [
    ("foundation_includes_service", "foundation", ("include", "service", False), True),
    ("foundation_includes_shell", "foundation", ("include", "shell", False), True),
    ("service_includes_screens", "service", ("include", "screens", False), True),
    ("service_includes_state", "service", ("include", "state", False), True),
    ("state_includes_ui", "state", ("include", "ui", False), True),
    ("state_includes_shell", "state", ("include", "shell", False), True),
    ("ui_includes_shell", "ui", ("include", "shell", False), True),
    ("state_includes_screens", "state", ("include", "screens", False), True),
    ("ui_includes_screens", "ui", ("include", "screens", False), True),
    ("screens_include_other_screens", "screens", ("include", "screens", True), True),
    ("screens_include_shell", "screens", ("include", "shell", False), True),
    ("foundation_includes_qt_widget", "foundation", ("line", "#include <QWidget>"), True),
    ("service_includes_qt_widget", "service", ("line", "#include <QLabel>"), True),
    ("state_includes_qt_widget", "state", ("line", "#include <QWidget>"), True),
    ("state_includes_qt_widgets_module", "state", ("line", "#include <QtWidgets/QPushButton>"), True),
    ("state_includes_toolkit_ui", "state", ("line", '#include "toolkit/ui/page.h"'), True),
    ("service_includes_platform_ui", "service", ("line", '#include "platform/plugins/pluginhost.h"'), True),
    ("foundation_uses_navigator_key", "foundation", ("line", NAVIGATOR_USE), True),
    ("state_uses_navigator_key", "state", ("line", NAVIGATOR_USE), True),
    ("service_reads_model", "service", ("line", MODEL_READ), True),
    ("state_reads_model", "state", ("line", MODEL_READ), True),
    ("state_closes_cycle", "state", ("against",), True),
    ("toolkit_core_includes_toolkit_ui", "toolkit_core", ("line", '#include "toolkit/ui/page.h"'), True),
    ("toolkit_core_includes_qt_widget", "toolkit_core", ("line", "#include <QWidget>"), True),
    ("known_allowance_unused", None, ("drop_known",), True),
    ("service_includes_foundation", "service", ("include", "foundation", False), False),
    ("screens_include_service", "screens", ("include", "service", False), False),
    ("screens_include_own_screens", "screens", ("include", "screens", False), False),
    ("state_includes_own_state", "state", ("include", "state", False), False),
    ("state_includes_other_state", "state", ("along",), False),
    ("ui_includes_state", "ui", ("include", "state", False), False),
    ("shell_includes_state", "shell", ("include", "state", False), False),
    ("screens_include_ui", "screens", ("include", "ui", False), False),
    ("shell_includes_screens", "shell", ("include", "screens", False), False),
    ("ui_includes_qt_widget", "ui", ("line", "#include <QWidget>"), False),
    ("state_includes_qt_gui", "state", ("line", "#include <QImage>"), False),
    ("screens_read_model", "screens", ("line", MODEL_READ), False),
    ("shell_uses_navigator_key", "shell", ("line", NAVIGATOR_USE), False),
    ("state_names_navigator_key_in_comment", "state",
     ("line", "// not navigatorKey().currentContext(), nor readModel<T>(), nor a ModelScope"), False),
    ("state_includes_toolkit_core", "state", ("line", '#include "toolkit/locator/servicelocator.h"'), False),
]


# Made-up state folders for what the tree cannot show yet (while every edge between its state
# folders is on a cycle, no one-way edge): (row name, {path: text}, lines a refusal must name,
# lines it must not name). Judged without KNOWN.
MADE_UP = [
    ("made_up_one_way_state_edges", {
        "app/account/state/user.h": "",
        "app/plans/state/access.cpp": '#include "app/account/state/user.h"\n',
        "app/content/state/news.cpp": '#include "app/account/state/user.h"\n#include "app/plans/state/access.h"\n',
        "app/plans/state/access.h": "",
    }, [], []),
    ("made_up_two_folder_cycle", {
        "app/account/state/user.h": "",
        "app/account/state/user.cpp": '#include "app/account/state/user.h"\n#include "app/plans/state/access.h"\n',
        "app/plans/state/access.h": '#include "app/account/state/user.h"\n',
    }, ["app/account/state/user.cpp:2:", "app/plans/state/access.h:1:"], []),
    ("made_up_three_folder_cycle", {
        "app/account/state/user.h": '// #include "app/content/state/news.h"\n#include "app/plans/state/access.h"\n',
        "app/plans/state/access.h": '#include "app/content/state/news.h"\n',
        "app/content/state/news.h": '#include "app/account/state/user.h"\n',
        "app/connection/state/nodes.cpp": '#include "app/account/state/user.h"\n',
    }, ["app/account/state/user.h:2:", "app/plans/state/access.h:1:", "app/content/state/news.h:1:"],
        ["app/connection/state/nodes.cpp", "app/account/state/user.h:1:"]),
]


def pick(files, layer, header, avoid_subsystem=None, same_subsystem=None, not_path=None, avoid=()):
    for path in files:
        if path == not_path or path in avoid:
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


def state_header(files, subsystem, source, texts):
    """A header of the subsystem's state that `source` does not include yet."""
    already = {m.group(1) for m in APP_INCLUDE.finditer(texts[source])}
    return pick(files, "state", header=True, same_subsystem=subsystem, avoid=already)


def plant_edge(files, texts, kind):
    """(source, line) for an "along" or "against" row, or a reason to skip."""
    edges = state_edges(texts)
    acyclic = [e for e in sorted(edges) if path_back(edges, e[1], e[0]) is None]
    if kind == "along":
        if not acyclic:
            return "every edge between state folders is on a cycle yet (KNOWN)"
        candidates = [(a, b, a, b) for a, b in acyclic]
    else:
        # Best an edge whose reverse would close a cycle that is not there yet.
        unmatched = [e for e in sorted(edges) if (e[1], e[0]) not in edges]
        candidates = [(b, a, a, b) for a, b in acyclic + unmatched + sorted(edges)]
        if not candidates:
            return "no edge between state folders yet"
    for into, header_of, a, b in candidates:
        source = pick(files, "state", header=False, same_subsystem=into)
        target = source and state_header(files, header_of, source, texts)
        if target:
            return source, f'#include "{target}"', f"{a} -> {b} is in the tree"
    return "no edge has a header left to plant"


def plant(files, core_files, texts, source_layer, kind):
    """(file to change, its new text, what a refusal must say, what was done), or a reason to
    skip."""
    if kind[0] == "drop_known":
        if not KNOWN:
            return "no KNOWN entry left"
        path, rule, text, _ = KNOWN[0]
        kept = "".join(line for line in texts[path].splitlines(keepends=True) if text not in line)
        return path, kept, f"{path}: KNOWN allows", f"{path} loses its lines with '{text}' ({rule})"
    note = ""
    if kind[0] in ("along", "against"):
        planned = plant_edge(files, texts, kind[0])
        if isinstance(planned, str):
            return planned
        source, line, note = planned
    else:
        if source_layer == "toolkit_core":
            source = next((p for p in core_files if p.endswith(".cpp")), None)
        else:
            source = pick(files, source_layer, header=False)
        if source is None:
            return f"no file of the {source_layer} layer yet"
        if kind[0] == "line":
            line = kind[1]
        else:
            _, target_layer, across = kind
            subsystem = layer_of(source)[1]
            target = pick(files, target_layer, header=True,
                          avoid_subsystem=subsystem if across else None,
                          same_subsystem=subsystem if not across and target_layer == source_layer else None,
                          not_path=source[:-len(".cpp")] + ".h")
            if target is None:
                return f"no header of the {target_layer} layer yet"
            line = f'#include "{target}"'
    what = f"{source} gets {line}" + (f" ({note})" if note else "")
    return source, line + "\n" + texts[source], f"{source}:1:", what


def self_test(root, widgets):
    """Each planted row is checked on the tree's texts with that one file changed."""
    texts = read_tree(root)
    files = sorted(path for path in texts if path.startswith("app/"))
    core_files = sorted(path for path in texts if not path.startswith("app/"))
    clean = judge(violations(texts, widgets), KNOWN)
    if clean:
        print("the unchanged tree is refused:\n" + "\n".join(clean))
        return 1
    failures = 0
    ran = 0
    for name, source_layer, kind, refused in PLANTED:
        planned = plant(files, core_files, texts, source_layer, kind)
        if isinstance(planned, str):
            print(f"{name}: skipped, {planned}")
            continue
        source, new_text, mark, what = planned
        failing = judge(violations({**texts, source: new_text}, widgets), KNOWN)
        ran += 1
        said = any(mark in message for message in failing)
        ok = (bool(failing) and said) if refused else not failing
        print(f"{name}: {what}: {'refused' if failing else 'taken'} ({'as it must' if ok else 'WRONG'})")
        if not ok:
            failures += 1
            print("\n".join(failing))
    for name, tree, named, unnamed in MADE_UP:
        failing = judge(violations(tree, widgets), [])
        ok = (all(any(m in message for message in failing) for m in named)
              and not any(m in message for message in failing for m in unnamed)
              and bool(failing) == bool(named))
        print(f"{name}: {'refused' if failing else 'taken'} ({'as it must' if ok else 'WRONG'})")
        if not ok:
            failures += 1
            print("\n".join(failing))
    if ran == 0:
        print("no planted row could run")
        return 1
    return 1 if failures else 0


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--widgets-dir", help="the QtWidgets header folder")
    parser.add_argument("--self-test", action="store_true", help="plant wrong lines in the tree's texts")
    parser.add_argument("root", nargs="?", default=here)
    args = parser.parse_args(argv[1:])
    if args.widgets_dir and not os.path.isdir(args.widgets_dir):
        print(f"--widgets-dir {args.widgets_dir}: no such folder")
        return 2
    widgets = widget_headers(args.widgets_dir)
    return self_test(args.root, widgets) if args.self_test else check(args.root, widgets)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
