"""The demo service stops mid-way: the store, the FAQ and the sign-in each say what failed,
within a bounded wait, and the app keeps answering."""

import os
import signal

from journey import JourneyFailure, run, wait_until

FAILURE = r"(?i)fail|error|could not|couldn't|unable|network|try again|unavailable|not reach|no connection"


def failure_said(j, where, missing, timeout=25):
    """Waits for the screen to say what failed; notes `where` as missing when it does not,
    so that each of the three places is judged."""
    try:
        print(f"{where}: {j.says(FAILURE, timeout)!r}; the screen reads {j.texts()[-5:]}")
    except JourneyFailure as failure:
        missing.append(f"{where}: {failure}")
        j.screenshot(f"{where}-silent")


def go_home(j, timeout=30):
    """Closes a message and goes back page by page to the home, as a user does: each
    control pressed is waited on to leave the screen before the next is looked for."""
    def next_move():
        shown = {(n.role, n.name): n for n in j.screen()}
        if ("push button", "Menu") in shown:
            return "home"
        for name in ("OK", "Back", "Close"):
            if ("push button", name) in shown:
                return shown[("push button", name)]
        return None

    for _ in range(8):
        move = wait_until("a way back to the home", next_move, timeout)
        if move == "home":
            return
        print(f"going home: {move}", flush=True)
        try:
            j.press_node(move)
        except Exception:
            if j.showing(move):
                raise
            continue  # gone before the press: look again
        wait_until(f"{move} to leave the screen", lambda: not j.showing(move), 10)
    j.find("push button", "Menu")


def journey(j):
    missing = []
    with j.step("launch"):
        j.start_home()
        j.press("push button", "Menu")
        j.find("push button", "Plans")
    with j.step("service-stops"):
        pid = j.service_pid()
        assert pid, "no demo service listening"
        os.kill(pid, signal.SIGTERM)
        wait_until("the service gone", lambda: j.service_pid() is None, 10)
    with j.step("store"):
        j.press("push button", "Plans")
        failure_said(j, "store", missing)
    with j.step("faq"):
        go_home(j)
        j.press("push button", "Menu")
        j.press("push button", "Contact us")
        j.press("push button", "FAQ")
        failure_said(j, "faq", missing)
    with j.step("sign-in"):
        go_home(j)
        j.press("push button", "Sign in")
        j.press("push button", "Sign in to an existing account")
        j.type_into("text", "Account", "alice")
        j.type_into("password text", "Password", "alice-pass-1")
        j.press("push button", "Sign in")
        failure_said(j, "sign-in", missing)
    with j.step("still-answers"):
        assert j.app_running(), "the app ended"
        go_home(j)
        j.find("push button", "Sign in", 10)
    assert not missing, "no message told what failed: " + "; ".join(missing)


run(journey)
