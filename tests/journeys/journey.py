"""The journeys' harness: the real Corvalen bundle on a private X server, session bus and
accessibility bus, against the run command's own demo set-up, driven only through AT-SPI.

A journey is a script that makes one Journey, runs its steps inside `with j.step(name):`
blocks (each leaves a screenshot, and on a failure the accessibility tree beside it) and
checks what the demo service and the stand-ins recorded. Every wait has a deadline; the
whole journey has one too (JOURNEY_TIME_LIMIT seconds), after which it fails with the
screen it was on. Run by run-journey.sh, which gives it a network namespace of its own.
"""

import contextlib
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("CORVALEN_BUILD_DIR", os.path.join(ROOT, "build", "ci"))
ARTEFACTS = os.environ.get("JOURNEY_ARTEFACTS", os.path.join(BUILD, "journeys"))
POLL = 0.2
# Each wait's limit is what an unloaded machine needs, times this: a wait returns as soon as
# the screen reads its state, so the stretch costs a passing journey nothing, while a
# machine busy with a build (or a 2-core CI runner) needs it. The journey's own time limit
# still bounds the whole.
WAIT_STRETCH = float(os.environ.get("JOURNEY_WAIT_STRETCH", "2"))

pyatspi = None  # imported once the private buses are up


class JourneyFailure(AssertionError):
    pass


def _l10n_names(*keys):
    """The app's texts for `keys` in every language it ships."""
    names = set()
    folder = os.path.join(ROOT, "lib", "l10n")
    for file in os.listdir(folder):
        if file.endswith(".json"):
            with open(os.path.join(folder, file), encoding="utf-8") as f:
                texts = json.load(f)
            names.update(texts[k] for k in keys if isinstance(texts.get(k), str))
    return names


TOUR_SKIP = _l10n_names("tours_skip")
TOUR_FORWARD = _l10n_names("tours_next", "tours_close")


def _die_with_parent():
    # A journey killed by CTest's timeout leaves nothing running behind it.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_until(what, probe, timeout):
    """Polls probe() until it answers something true; fails naming `what` after timeout
    (stretched by WAIT_STRETCH)."""
    timeout *= WAIT_STRETCH
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # the bus may answer an object that just went away
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise JourneyFailure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(POLL)


def read_jsonl(path):
    rows = []
    if not path or not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                with contextlib.suppress(json.JSONDecodeError):
                    rows.append(json.loads(line))
    return rows


class Node:
    """One accessible object as the journey saw it."""

    def __init__(self, acc, role, name, depth):
        self.acc, self.role, self.name, self.depth = acc, role, name, depth

    def __repr__(self):
        return f"[{self.role}] {self.name!r}"


class Journey:
    def __init__(self, name, service_options=(), keyring=False, tray=True, time_limit=None):
        self.name = name
        self._began = time.monotonic()
        self.art = os.path.join(ARTEFACTS, name)
        shutil.rmtree(self.art, ignore_errors=True)
        os.makedirs(self.art)
        self.tmp = tempfile.mkdtemp(prefix=f"journey-{name}-")
        self._steps = 0
        self._procs = []
        self._app = None
        self._app_log = None
        self._launches = 0
        self._tray_record = None
        self._stack = None
        self.stack = {}
        self.skip_tours = True
        self.env = self._private_env()
        limit = time_limit or int(os.environ.get("JOURNEY_TIME_LIMIT", "100"))
        signal.signal(signal.SIGALRM, self._out_of_time)
        signal.alarm(limit)
        self._start_x()
        self._start_session_bus(keyring)
        self._start_accessibility_bus()
        if tray:
            self._start_tray_host()
        self._start_stack(service_options)
        global pyatspi
        import pyatspi as _pyatspi

        pyatspi = _pyatspi
        self.atspi = _pyatspi
        # The registry daemon starts on the first call to the accessibility bus; the app
        # reaches it at start-up, so it must answer before the app is launched.
        wait_until("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0).childCount >= 0, 20)

    # --- set-up ---------------------------------------------------------------------

    def _private_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "CORVALEN_", "QT_"))}
        env["CORVALEN_BUILD_DIR"] = BUILD
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        env.update(
            HOME=home,
            XDG_RUNTIME_DIR=runtime,
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
        )
        return env

    def _spawn(self, argv, log, **kwargs):
        out = open(os.path.join(self.art, log), "ab")
        proc = subprocess.Popen(argv, env=kwargs.pop("env", self.env), stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_parent, **kwargs)
        self._procs.append(proc)
        return proc

    def _spawn_and_read_line(self, what, argv, log, timeout=20):
        """Starts a daemon that writes one line to the descriptor it is given once it takes
        connections (Xvfb's display, dbus-daemon's address) named "{fd}" in argv; returns
        that line."""
        read_end, write_end = os.pipe()
        self._spawn([a.replace("{fd}", str(write_end)) for a in argv], log, pass_fds=(write_end,))
        os.close(write_end)
        line = b""
        deadline = time.monotonic() + timeout * WAIT_STRETCH
        os.set_blocking(read_end, False)
        try:
            while not line.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise JourneyFailure(f"{what} did not start ({log})")
                with contextlib.suppress(BlockingIOError):
                    chunk = os.read(read_end, 256)
                    if not chunk:
                        raise JourneyFailure(f"{what} ended at start ({log})")
                    line += chunk
                    continue
                time.sleep(0.05)
        finally:
            os.close(read_end)
        return line.decode().strip()

    def _start_x(self):
        number = self._spawn_and_read_line("Xvfb", ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1024x768x24",
                                                    "-nolisten", "tcp", "-noreset"], "xvfb.log")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def _start_session_bus(self, keyring):
        # A bus of our own, with no service activation: nothing but what the journey starts
        # answers on it (a Secret Service only when the journey asks for one).
        services = os.path.join(self.tmp, "services")
        os.makedirs(services)
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        config = os.path.join(self.tmp, "session.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>
<servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        # Ready when it prints its address: the socket file appears when it is bound, a
        # moment before the daemon listens, and a client connecting then is refused.
        self._spawn_and_read_line("the session bus", ["dbus-daemon", "--nofork", "--print-address={fd}",
                                                      "--config-file", config], "session-bus.log", 10)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"
        if keyring:
            # An unlocked login collection, as a desktop session with PAM unlock has it.
            proc = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                                    env=self.env, stdin=subprocess.PIPE,
                                    stdout=open(os.path.join(self.art, "keyring.log"), "ab"),
                                    stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
            proc.stdin.write(b"journey")
            proc.stdin.close()
            self._procs.append(proc)
            wait_until("the Secret Service", lambda: self._bus_has("org.freedesktop.secrets"), 15)

    def _bus_has(self, name):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                             env=self.env, capture_output=True, text=True, timeout=10)
        return "true" in out.stdout

    def _start_accessibility_bus(self):
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "at-spi.log")
        wait_until("the accessibility bus", lambda: self._bus_has("org.a11y.Bus"), 15)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.display

    def _start_tray_host(self):
        # The desktop's tray: a StatusNotifierWatcher on the session bus, so that the app's
        # tray icon and its menu are there for the journey to use.
        self._tray_record = os.path.join(self.tmp, "tray.jsonl")
        self._spawn([os.path.join(BUILD, "bin", "statusnotifier-standin"), self._tray_record], "tray.log")
        wait_until("the tray host", lambda: self._bus_has("org.kde.StatusNotifierWatcher"), 15)

    def _tray_service(self):
        if not self._tray_record:
            return None
        rows = [r for r in read_jsonl(self._tray_record) if r.get("call") == "RegisterStatusNotifierItem"]
        return rows[-1].get("service") if rows else None

    def tray_click(self, label, timeout=15):
        """Clicks the entry `label` of the app's tray menu, as the desktop's tray does."""
        def entry_id():
            service = self._tray_service()
            if not service:
                return None
            out = subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar",
                                  "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
                                 env=self.env, capture_output=True, text=True, timeout=10).stdout
            m = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(label) + "'>", out)
            return (service, m.group(1)) if m else None

        service, ident = wait_until(f"{label!r} in the tray menu", entry_id, timeout)
        subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
                        "com.canonical.dbusmenu.Event", "--", ident, "clicked", "<0>", "0"],
                       env=self.env, capture_output=True, text=True, timeout=10, check=True)

    def _start_stack(self, options):
        env_file = os.path.join(self.tmp, "stack.env")
        self._stack = subprocess.Popen(
            ["bash", os.path.join(ROOT, "tests", "journeys", "stack-shell.sh"), os.path.join(self.tmp, "stack"),
             env_file, *options],
            env=self.env, stdin=subprocess.PIPE, stdout=open(os.path.join(self.art, "stack.log"), "ab"),
            stderr=subprocess.STDOUT)
        wait_until("the demo set-up (stack.log)",
                   lambda: os.path.exists(env_file) or self._stack.poll() is not None, 60)
        if self._stack.poll() is not None:
            raise JourneyFailure("the demo set-up did not start (stack.log)")
        self.stack = {}
        with open(env_file) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                self.stack[key] = value
        self.env.update(self.stack)
        self.url = self.stack["DEMO_STACK_URL"]

    # --- the app --------------------------------------------------------------------

    def launch(self, *args, wait=True):
        """Starts the bundle as the run command does; returns once it is on the bus."""
        self._launches += 1
        # Addresses opened outside the app go to the journeys' browser, which records them.
        env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   PATH=os.path.dirname(os.path.abspath(__file__)) + os.pathsep + self.env.get("PATH", ""),
                   JOURNEY_BROWSER_RECORD=os.path.join(self.tmp, "browser.txt"))
        proc = self._spawn([os.path.join(self.stack["DEMO_STACK_BUNDLE"], "Corvalen"), *args],
                           f"app-{self._launches}.log", env=env)
        if not wait:
            return proc
        self._app = proc
        wait_until("the app on the accessibility bus", self._app_root, 30)
        return proc

    def _app_root(self):
        if self._app is None or self._app.poll() is not None:
            raise JourneyFailure(f"the app is not running (exit {self._app and self._app.returncode})")
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.get_process_id() == self._app.pid:
                return a
        return None

    def quit(self, timeout=20):
        """Ends the app through its tray menu's Quit, as a user does (without a tray: as the
        desktop does at log-out, by SIGTERM; the app's own quit path runs either way)."""
        if self._tray_service():
            self.tray_click("Quit")
        else:
            self._app.send_signal(signal.SIGTERM)
        try:
            self._app.wait(timeout * WAIT_STRETCH)
        except subprocess.TimeoutExpired:
            raise JourneyFailure(f"the app did not end within {timeout * WAIT_STRETCH:.0f} s of a quit")
        self._app = None

    def app_running(self):
        return self._app is not None and self._app.poll() is None

    # --- reading the screen ---------------------------------------------------------

    def nodes(self):
        """Every showing object of the app's window, in reading order."""
        out = []

        def walk(acc, depth):
            try:
                state = acc.getState()
                if depth > 1 and not state.contains(pyatspi.STATE_SHOWING):
                    return
                out.append(Node(acc, acc.getRoleName(), acc.name or "", depth))
                for i in range(acc.childCount):
                    child = acc.getChildAtIndex(i)
                    if child is not None:
                        walk(child, depth + 1)
            except Exception:  # gone while we read it
                return

        root = self._app_root()
        if root is not None:
            walk(root, 0)
        return out

    def texts(self):
        """What a screen reader reads: the names of the showing objects, in order."""
        return [n.name for n in self.screen() if n.name and n.role not in ("application", "frame", "filler")]

    def screen(self):
        """The showing objects as a user finds them: a first-visit tour in front is
        skipped first, as a user does. A page's tour waits for any ad or dialog in front
        of it to close, so it shows at a moment no journey can foretell; a journey that
        reads the screen now and then would otherwise meet it at random."""
        nodes = self.nodes()
        if not self.skip_tours:
            return nodes
        tour_skip = self._tour_skip(nodes)
        if tour_skip is None:
            return nodes
        print(f"skipping the tour in front (step {self._steps})", flush=True)
        self.press_node(tour_skip)
        return [n for n in self.nodes() if self._tour_skip([n]) is None]

    def _tour_skip(self, nodes):
        # The tour's Skip button shares its overlay with the tour's forward button.
        for n in nodes:
            if n.role != "push button" or n.name not in TOUR_SKIP:
                continue
            with contextlib.suppress(Exception):
                overlay = n.acc.parent
                for i in range(overlay.childCount):
                    part = overlay.getChildAtIndex(i)
                    buttons = [part] + [part.getChildAtIndex(k) for k in range(part.childCount)]
                    if any(b is not None and b.name in TOUR_FORWARD for b in buttons):
                        return n
        return None

    def find(self, role, name, timeout=15, exact=True):
        """The showing control of `role` whose name is `name` (or matches the regex when
        exact is False); waits for it."""
        pattern = None if exact else re.compile(name)

        def probe():
            for n in self.screen():
                if n.role == role and (n.name == name if exact else pattern.search(n.name)):
                    return n
            return None

        return wait_until(f"{role} {name!r} on the screen", probe, timeout)

    def skip_tour(self):
        """Skips a tour showing now (screen() does so in every wait; this is for a journey
        that has just set skip_tours again)."""
        self.screen()

    def press_if_shown(self, role, name, timeout=3):
        """Presses a control that shows only sometimes (a first-visit notice); True if it did."""
        try:
            self.press(role, name, timeout)
            return True
        except JourneyFailure:
            return False

    def start_home(self, *args):
        """A first launch up to the home: agree to the privacy policy, skip the tour."""
        self.launch(*args)
        self.press("push button", "Agree")
        # The home is built under the dialog: it is reached once the dialog has gone.
        self.absent("dialog", "Privacy Policy")
        self.find("push button", "Connect")

    def sign_in(self, account="alice@example.com", password="alice-pass-1"):
        """Signs in from the home's account button with a typed name and password; returns
        the token the service handed out (the one the next user request carries)."""
        with self.step("open-login"):
            self.press("push button", "Sign in")
            self.press("push button", "Sign in to an existing account")
            self.find("label", "Sign in to your account")
        with self.step("type-account"):
            self.type_into("text", "Account", account)
            self.type_into("password text", "Password", password)
        with self.step("signed-in"):
            self.press("push button", "Sign in")
            self.absent("label", "Sign in to your account", 20)
            self.says("^Time left .*days")
            assert not any(n.name == "Sign in" for n in self.nodes()), "home still offers to sign in"
        assert self.requests("/api/v3/user/signin"), "the service saw no sign-in"
        tokens = [r["token"] for r in self.requests("/api/v3/user/get") if r.get("token")]
        assert tokens, "no user request carried the token the sign-in handed out"
        return tokens[-1]

    def absent(self, role, name, timeout=15):
        wait_until(f"{role} {name!r} to leave the screen",
                   lambda: not any(n.role == role and n.name == name for n in self.screen()), timeout)

    def says(self, text, timeout=15):
        """Waits until some showing text contains `text` (a regex); returns that text."""
        pattern = re.compile(text)
        return wait_until(f"the screen to say {text!r}",
                          lambda: next((t for t in self.texts() if pattern.search(t)), None), timeout)

    def press(self, role, name, timeout=15, exact=True):
        return self._on_fresh(lambda: self.find(role, name, timeout, exact), self.press_node)

    def _on_fresh(self, find, use, tries=3):
        """Finds a control and uses it; when it went away between the two (its page or
        menu was rebuilt, and the bus answers for the old object no more), finds it again."""
        for attempt in range(1, tries + 1):
            node = find()
            try:
                use(node)
                return node
            except JourneyFailure:
                raise
            except Exception as error:
                if self.showing(node) or attempt == tries:
                    raise
                print(f"{node} went away before it was used ({type(error).__name__}); finding it again", flush=True)

    def back(self, timeout=15):
        """Presses the page's Back and waits for that page to leave the screen. The app
        clicks a pressed control on its next turn, not before the press returns: a journey
        that looked for the next page's controls at once could find this page's still
        there (two quick Backs would press the same one twice)."""
        node = self.press("push button", "Back", timeout)
        wait_until("the page to close after Back", lambda: not self.showing(node), timeout)

    def press_node(self, node):
        """Presses a control the journey has already found."""
        action = node.acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("Press", "Toggle", "press", "click", "toggle"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        raise JourneyFailure(f"{node} offers no press action ({names})")

    def type_into(self, role, name, text, timeout=15):
        """Replaces the text of the editable field `name` (its accessible name or, for a
        nameless field, its place among the fields: name '#N')."""
        def find():
            if name.startswith("#"):
                index = int(name[1:])
                return wait_until(f"text field {name}", lambda: ([n for n in self.nodes() if n.role == role]
                                                                 + [None] * (index + 1))[index], timeout)
            return self.find(role, name, timeout)

        def type_text(node):
            if not node.acc.queryEditableText().setTextContents(text):
                raise JourneyFailure(f"{node} did not take the text {text!r}")

        node = self._on_fresh(find, type_text)
        # A password field reads as masks: only how many it holds shows.
        reads = (lambda t: t.characterCount == len(text)) if role == "password text" else \
            (lambda t: t.getText(0, -1) == text)
        wait_until(f"{node} to read {text!r}", lambda: reads(node.acc.queryText()), 5)
        return node

    def showing(self, node):
        """Whether `node` is still on the screen (not hidden, not destroyed)."""
        try:
            return node.acc.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    # --- steps and artefacts --------------------------------------------------------

    def screenshot(self, label):
        """Leaves the screen as `label`'s artefact. An artefact that could not be taken is
        said in the output, and does not fail the step it shows."""
        path = os.path.join(self.art, f"{self._steps:02d}-{label}.png")
        # One thread, not ImageMagick's one per core: a grab is small, and the machine is
        # busy with the app and its neighbours. A grab that hangs is given up and tried
        # once more.
        env = dict(self.env, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
        for attempt in (1, 2):
            try:
                done = subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                                       "420x720+0+0", "+repage", path], env=env, capture_output=True,
                                      timeout=15 * WAIT_STRETCH)
                if done.returncode == 0:
                    return path
                problem = done.stderr.decode(errors="replace").strip()
            except subprocess.TimeoutExpired:
                problem = "timed out"
            print(f"screenshot {os.path.basename(path)} not taken (attempt {attempt}): {problem}", flush=True)
        return None

    def dump(self, label):
        with open(os.path.join(self.art, f"{self._steps:02d}-{label}-tree.txt"), "w") as f:
            for n in self.nodes():
                f.write("  " * n.depth + repr(n) + "\n")

    @contextlib.contextmanager
    def step(self, label):
        self._steps += 1
        began = time.monotonic()
        print(f"step {self._steps}: {label} (at {began - self._began:.1f} s)", flush=True)
        try:
            yield
        except BaseException:
            with contextlib.suppress(Exception):
                self.screenshot(label + "-FAILED")
                self.dump(label + "-FAILED")
            raise
        self.screenshot(label)
        print(f"step {self._steps}: {label} done in {time.monotonic() - began:.1f} s", flush=True)

    def _out_of_time(self, *_):
        raise JourneyFailure("the journey ran past its time limit")

    # --- what the stand-ins and the service recorded --------------------------------

    def requests(self, path=None):
        rows = read_jsonl(self.stack.get("DEMO_STACK_REQUESTS"))
        return [r for r in rows if path is None or r.get("path") == path]

    def opened_links(self):
        path = os.path.join(self.tmp, "browser.txt")
        return open(path).read().split() if os.path.exists(path) else []

    def tunnel_records(self):
        return read_jsonl(self.stack.get("DEMO_STACK_TUNNEL_RECORD"))

    def control(self, path, body=None, timeout=10):
        """Calls the demo service's test control (127.0.0.1 only)."""
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method="POST" if data else "GET",
                                     headers={"Content-Type": "application/json"} if data else {})
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return reply.read().decode()

    def service_pid(self):
        port = self.stack["DEMO_STACK_PORT"]
        out = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True, timeout=10).stdout
        m = re.search(r"pid=(\d+)", out)
        return int(m.group(1)) if m else None

    # --- end ------------------------------------------------------------------------

    def close(self):
        signal.alarm(0)
        if self._app is not None and self._app.poll() is None:
            with contextlib.suppress(Exception):
                self.quit(10)
        # Politely first: the accessibility bus's launcher ends the bus it started.
        alive = [p for p in [self._app] + self._procs if p is not None and p.poll() is None]
        for proc in alive:
            proc.terminate()
        for proc in alive:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        self._keep_records()
        with contextlib.suppress(Exception):
            self._stack.stdin.close()
            self._stack.wait(20)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _keep_records(self):
        """Copies what the app logged and what the service and stand-ins recorded beside
        the screenshots, before the private folders go: a failure is read from them."""
        kept = os.path.join(self.art, "records")
        sources = [self.stack.get(k) for k in ("DEMO_STACK_REQUESTS", "DEMO_STACK_TUNNEL_RECORD",
                                                "DEMO_STACK_SERVICE_LOG", "CORVALEN_CORE_RECORD")]
        for folder, _, files in os.walk(os.path.join(self.tmp, "home")):
            sources += [os.path.join(folder, f) for f in files if f == "logs.txt"]
        for source in filter(None, sources):
            with contextlib.suppress(OSError):
                os.makedirs(kept, exist_ok=True)
                shutil.copy(source, kept)


def run(body, **options):
    """Runs `body(journey)` and exits 0 when every step passed."""
    # Named as its CTest entry is (journey_<name>), so its folder is found by that name.
    name = os.environ.get("JOURNEY_NAME") or "_".join(
        [os.path.splitext(os.path.basename(sys.argv[0]))[0]] + sys.argv[1:])
    j = None
    try:
        j = Journey(name, **options)
        body(j)
    except AssertionError as failure:
        print(f"JOURNEY FAILED: {name}: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as error:  # the harness's own fault, or the bus's: said as such
        traceback.print_exc()
        print(f"JOURNEY FAILED: {name}: {type(error).__name__}: {error}", file=sys.stderr, flush=True)
        sys.exit(1)
    finally:
        if j is not None:
            j.close()
    print(f"journey {name} passed; screenshots in {ARTEFACTS}/{name}", flush=True)
