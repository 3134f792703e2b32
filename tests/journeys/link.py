"""A corvalen:// link given to a second launch while the window is hidden: the running app
takes it, its window shows again, on the linked page."""

import subprocess

from journey import run, wait_until


def window_showing(j):
    """Whether the app's window is mapped on the X server (what the user sees)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(j._app.pid), "--name", "."],
                         env=j.env, capture_output=True, text=True, timeout=10).stdout
    return bool(out.split())


def journey(j):
    with j.step("launch"):
        j.start_home()
    with j.step("hide"):
        # The window goes out of sight as the tray's Hide (or a minimise) takes it.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(j._app.pid), "--name", ".",
                        "windowunmap", "%@"], env=j.env, timeout=10, capture_output=True)
        wait_until("the window hidden", lambda: not window_showing(j), 10)
    with j.step("second-launch"):
        second = j.launch("corvalen://open/store?type=vip", wait=False)
        try:
            second.wait(20)
        except subprocess.TimeoutExpired:
            raise AssertionError("the second launch did not hand over and end")
        wait_until("the window shown again", lambda: window_showing(j), 15)
        j.find("label", "Store")
        j.find("page tab", "VIP")
    assert j.requests("/api/v3/plan/get"), "the store asked the service for no plans"


run(journey)
