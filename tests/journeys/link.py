"""A corvalen:// link given to a second launch while the window is hidden: the running app
takes it, its window shows again, on the linked page."""

import subprocess

from journey import WAIT_STRETCH, run, wait_until


def window_showing(j):
    frames = [n for n in j.nodes() if n.role == "frame"]
    return bool(frames) and frames[0].acc.getState().contains(j.atspi.STATE_SHOWING)


def journey(j):
    with j.step("launch"):
        j.start_home()
    with j.step("hide"):
        j.tray_click("Hide")
        wait_until("the window hidden", lambda: not window_showing(j), 10)
    with j.step("second-launch"):
        second = j.launch("corvalen://open/store?type=vip", wait=False)
        try:
            second.wait(20 * WAIT_STRETCH)
        except subprocess.TimeoutExpired:
            raise AssertionError("the second launch did not hand over and end")
        wait_until("the window shown again", lambda: window_showing(j), 15)
        j.find("label", "Store")
        j.find("page tab", "VIP")
    assert j.requests("/api/v3/plan/get"), "the store asked the service for no plans"


run(journey)
