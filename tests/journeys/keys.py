"""The main job at the keyboard alone. From launch the app gets nothing but key events, as
the desktop's keyboard gives them (through the accessibility bus's device controller); the
journey reads the screen through AT-SPI only to know where the focus is and what it says.
Agree, sign in, choose a region in the list, connect, open the store, choose a plan and a
payment method, pay, go back: in the product's brand, or with `ruvo` in the second brand
(reached by the administrator's switch, by keys too)."""

import ctypes
import re
import subprocess
import sys
import urllib.request

from journey import JourneyFailure, _l10n_names, run, wait_until

SECOND = "ruvo" in sys.argv[1:]
ACCOUNT, PASSWORD = ("site_admin", "admin-pass-1") if SECOND else ("alice@example.com", "alice-pass-1")
REGION = "Japan"
AD_LABEL = _l10n_names("ad_label")
CLOSE = _l10n_names("accessible_close")

# Key codes of the X server's default map (Xvfb's evdev layout).
KEYCODES = {"Tab": 23, "Return": 36, "Escape": 9, "space": 65, "Left": 113, "Right": 114, "Up": 111,
            "Down": 116, "a": 38, "Shift": 50, "Alt": 64, "Control": 37}


class Keyboard:
    """The journey's hands: key presses, nothing else."""

    def __init__(self, j):
        self.j = j
        self.atspi = j.atspi

    def press(self, key, *modifiers):
        gen = self.atspi.Registry.generateKeyboardEvent
        for m in modifiers:
            gen(KEYCODES[m], None, self.atspi.KEY_PRESS)
        gen(KEYCODES[key], None, self.atspi.KEY_PRESSRELEASE)
        for m in reversed(modifiers):
            gen(KEYCODES[m], None, self.atspi.KEY_RELEASE)

    def type(self, text):
        """Types `text` into the focused field and waits until the field reads it."""
        field = self.focused()
        if field is None or field.role not in ("text", "password text"):
            raise JourneyFailure(f"typing {text!r} with the focus on {field}, not on a text field")
        self.atspi.Registry.generateKeyboardEvent(0, text, self.atspi.KEY_STRING)
        reads = (lambda t: t.characterCount == len(text)) if field.role == "password text" else \
            (lambda t: t.getText(0, -1) == text)
        wait_until(f"{field} to read what was typed", lambda: reads(field.acc.queryText()), 10)

    def type_over(self, text):
        """Types `text` over the selected text of the focused field."""
        field = self.focused()
        if field is None or field.role != "text":
            raise JourneyFailure(f"typing {text!r} with the focus on {field}, not on a text field")
        self.atspi.Registry.generateKeyboardEvent(0, text, self.atspi.KEY_STRING)
        wait_until(f"{field} to read {text!r}", lambda: field.acc.queryText().getText(0, -1) == text, 10)

    def focused(self):
        """The innermost object with the keyboard focus, as a screen reader finds it. A tab
        bar's current tab says it is focused whether or not the bar is: a tab counts only
        under a focused tab list."""
        found = None
        for n in self.j.nodes():
            try:
                if not n.acc.getState().contains(self.atspi.STATE_FOCUSED):
                    continue
                if n.role == "page tab" and not n.acc.parent.getState().contains(self.atspi.STATE_FOCUSED):
                    continue
                found = n
            except Exception:  # gone while we read it
                continue
        return found

    def _in_front(self):
        """What the app put in front of its own accord: a first-visit tour or an ad popup."""
        nodes = self.j.nodes()
        if self.j._tour_skip(nodes) is not None:
            return "tour"
        # A popup's "Ad" sits beside its close control (a banner's has none).
        for n in nodes:
            if n.role != "label" or n.name not in AD_LABEL:
                continue
            try:
                box = n.acc.parent
                siblings = [box.getChildAtIndex(i) for i in range(box.childCount)]
                if any(c is not None and c.getRoleName() == "push button" and c.name.startswith(tuple(CLOSE))
                       for c in siblings):
                    return "ad"
            except Exception:  # gone while we read it
                continue
        return None

    def dismiss_tour(self):
        """A tour or an ad that came up in front: Escape closes it (an ad once its
        countdown allows)."""
        what = self._in_front()
        if what is None:
            return
        print(f"closing the {what} in front by Escape", flush=True)

        def gone():
            if self._in_front() is None:
                return True
            self.press("Escape")
            return False

        wait_until(f"the {what} to go after Escape", gone, 20)

    def _move(self, what, hit, key, modifiers=(), limit=60):
        """Presses `key` until the focus is on what `hit` accepts; returns that object."""
        seen = []
        for _ in range(limit):
            self.dismiss_tour()
            now = self.focused()
            if now is not None and hit(now):
                return now
            seen.append(repr(now))
            self.press(key, *modifiers)
            # The focus moves on the app's next turn.
            try:
                wait_until("the focus to move", lambda: repr(self.focused()) != seen[-1], 2)
            except JourneyFailure:
                pass  # it stays (the end of a row of cells): the next round sees it
        raise JourneyFailure(f"{key} never reached {what}; the focus went {' > '.join(seen[-15:])}")

    def tab_to(self, role, name, exact=True, limit=60):
        pattern = None if exact else re.compile(name)
        return self._move(f"{role} {name!r}", lambda n: n.role == role and (
            n.name == name if exact else bool(pattern.search(n.name))), "Tab", limit=limit)

    def arrow_to(self, role, name, keys=("Right", "Left"), limit=12):
        """Along a row of choices by the arrow keys: one way to its end, then the other."""
        hit = lambda n: n.role == role and n.name == name
        for key in keys:
            seen = []
            for _ in range(limit):
                now = self.focused()
                if now is not None and hit(now):
                    return now
                if seen and repr(now) == seen[-1]:
                    break  # the end of the row
                seen.append(repr(now))
                self.press(key)
                try:
                    wait_until("the focus to move", lambda: repr(self.focused()) != seen[-1], 2)
                except JourneyFailure:
                    pass
        raise JourneyFailure(f"the arrow keys never reached {role} {name!r}")

    def activate(self, role, name, exact=True, key="Return"):
        node = self.tab_to(role, name, exact)
        self.press(key)
        return node

    def wait_focus(self, what, hit, timeout=15):
        return wait_until(what, lambda: (lambda n: n if n is not None and hit(n) else None)(self.focused()),
                          timeout)


def give_window_focus(j):
    """What a window manager does when a window is mapped: the keyboard goes to it. (The
    journeys' X server runs none.)"""
    def viewable():
        out = subprocess.run(["xwininfo", "-root", "-children"], env=j.env, capture_output=True, text=True,
                             timeout=10).stdout
        for wid in re.findall(r"^\s+(0x[0-9a-f]+) \"Corvalen\": \(\"Corvalen\"", out, re.M):
            info = subprocess.run(["xwininfo", "-id", wid], env=j.env, capture_output=True, text=True,
                                  timeout=10).stdout
            if "IsViewable" in info:
                return int(wid, 16)
        return None

    window = wait_until("the app's window on the X server", viewable, 15)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(x11.XOpenDisplay(j.display.encode()))
    if not display:
        raise JourneyFailure(f"cannot open the X display {j.display}")
    x11.XSetInputFocus(display, ctypes.c_ulong(window), 1, 0)  # RevertToPointerRoot, CurrentTime
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    wait_until("the app's window to be active",
               lambda: any(n.role == "frame" and n.acc.getState().contains(j.atspi.STATE_ACTIVE)
                           for n in j.nodes()), 10)


def go_back(j, keys, leaving):
    """Alt+Left, the desktop's Back: the page whose control `leaving` is goes."""
    keys.dismiss_tour()
    keys.press("Left", "Alt")
    wait_until("the page to close after Alt+Left", lambda: not j.showing(leaving), 15)


def sign_in(j, keys):
    with j.step("open-login"):
        keys.activate("push button", "Sign in")
        keys.activate("push button", "Sign in to an existing account")
        j.find("label", "Sign in to your account")
    with j.step("type-account"):
        # The page opens on its first field.
        keys.wait_focus("the focus in the account field", lambda n: n.role == "text" and n.name == "Account")
        keys.type(ACCOUNT)
        keys.tab_to("password text", "Password")
        keys.type(PASSWORD)
    with j.step("signed-in"):
        keys.activate("push button", "Sign in")
        j.absent("label", "Sign in to your account", 20)
        j.says("^Time left .*days|^Data left", 20)
    assert j.requests("/api/v3/user/signin"), "the service saw no sign-in"


def switch_brand(j, keys):
    """The administrator's switch to the second brand: Menu, About, the app key, Switch."""
    with j.step("second-brand"):
        keys.activate("push button", "Menu")
        keys.activate("push button", "About")
        keys.tab_to("text", "App key")
        keys.press("a", "Control")  # the key there goes: typing replaces it
        keys.type_over("ruvo")
        keys.activate("push button", "Switch")

        # The notice that the switch is done opens on its OK.
        keys.wait_focus("the notice of the switch", lambda n: n.role == "push button" and n.name == "OK", 30)
        keys.press("Return")
        j.absent("push button", "OK")
        wait_until("the second brand's navigation bar",
                   lambda: any(n.role == "page tab list" and n.acc.childCount > 1 for n in j.nodes()), 30)


def choose_region(j, keys):
    """From home to the region list, a region in it, and back home with it chosen."""
    with j.step("regions"):
        keys.activate("push button", "No location selected")
        j.find("page tab", "Free")
    with j.step("choose-region"):
        # Into the list by Tab; in a list the arrow keys move along its rows.
        def on_region(n):
            return n.name.startswith(REGION) and n.role in ("push button", "list item", "table cell")

        def in_list(n):
            return n.role in ("list item", "table cell", "list", "table", "tree item")

        node = keys._move(f"the region {REGION}", lambda n: on_region(n) or in_list(n), "Tab")
        if not on_region(node):
            node = keys._move(f"the region {REGION}", on_region, "Down", limit=40)
        keys.press("Return")
        j.absent("page tab", "Free")
        j.find("push button", f"^{REGION}", exact=False)


def journey(j):
    j.skip_tours = False
    keys = Keyboard(j)
    with j.step("launch"):
        j.launch()
        j.find("dialog", "Privacy Policy")
        give_window_focus(j)
    with j.step("agree"):
        # The dialog opens with the focus on its first control.
        keys.wait_focus("the focus in the privacy dialog", lambda n: n.role == "push button")
        keys.activate("push button", "Agree")
        j.absent("dialog", "Privacy Policy")
        j.find("push button", "Connect")
    sign_in(j, keys)
    if SECOND:
        switch_brand(j, keys)
    choose_region(j, keys)
    with j.step("connect"):
        keys.activate("push button", "Connect")
        # A connect opens the top sites over home; Alt+Left goes back to home.
        title = j.find("label", "Top sites", 30)
        go_back(j, keys, title)
        j.says("^Connected$", 30)
    with j.step("store"):
        if SECOND:
            # The bottom bar: one stop, its cells along the arrow keys.
            keys.tab_to("page tab", r".+", exact=False)
            keys.arrow_to("page tab", "Plans")
            keys.press("Return")
        else:
            keys.activate("push button", "Menu")
            keys.activate("push button", "Plans")
        j.find("label", "Store")
    with j.step("plan"):
        card = keys.activate("push button", r"Regular · 90 days", exact=False)
        price = float(re.search(r"¥([0-9.]+)", card.name).group(1))
        j.find("label", f"¥{price:g}")  # the total is the plan's price
    with j.step("payment-method"):
        keys.activate("push button", "Checkout")
        j.find("dialog", "Payment method")
        # The methods are one radio group: Tab enters it, the arrow keys choose.
        keys.tab_to("radio button", r".+", exact=False)
        keys.arrow_to("radio button", "Credit card")
    with j.step("pay"):
        keys.press("Return")  # the sheet's default action: Pay with the chosen method
        link = wait_until("the pay link opened in the browser", j.opened_links, 20)[-1]
        urllib.request.urlopen(link, timeout=10).read()  # the user pays on the demo's page
        j.says("(?i)success", 40)
    with j.step("my-plans"):
        keys.activate("push button", "Go to my plans")
        title = j.find("label", "My plans")
        j.find("label", "Regular · 90 days")
    with j.step("back"):
        go_back(j, keys, title)
    paid = [r for r in j.requests("/api/v3/pay")]
    assert paid, "the service saw no checkout"


run(journey)
