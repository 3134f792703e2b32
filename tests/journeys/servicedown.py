"""The demo service stops mid-way: the store, the FAQ and the sign-in each say what failed,
within a bounded wait, and the app keeps answering."""

import os
import signal

from journey import run, wait_until

FAILURE = r"(?i)fail|error|could not|couldn't|unable|network|try again|unavailable|not reach|no connection"


def failure_said(j, where, timeout=25):
    said = j.says(FAILURE, timeout)
    print(f"{where}: {said!r}")
    return said


def dismiss(j):
    # A message dialog closes with its button; a page goes back.
    for name in ("OK", "Confirm", "Close", "Back"):
        if j.press_if_shown("push button", name, 1):
            return


def journey(j):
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
        failure_said(j, "store")
    with j.step("faq"):
        dismiss(j)
        j.press("push button", "Back")
        j.press("push button", "Menu")
        j.press("push button", "Help", exact=False)
        j.press_if_shown("push button", "FAQ", 3)
        failure_said(j, "faq")
    with j.step("sign-in"):
        dismiss(j)
        while j.press_if_shown("push button", "Back", 1):
            pass
        j.press("push button", "Sign in")
        j.press("push button", "Sign in to an existing account")
        j.type_into("text", "Account", "alice")
        j.type_into("password text", "Password", "alice-pass-1")
        j.press("push button", "Sign in")
        failure_said(j, "sign-in")
    with j.step("still-answers"):
        assert j.app_running(), "the app ended"
        dismiss(j)
        j.find("push button", "Sign in", 10)


run(journey)
