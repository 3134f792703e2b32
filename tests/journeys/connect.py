"""Choose a region, connect (the packet-tunnel stand-in records the start with the node's
values), the status reads connected, disconnect (the stand-in records the stop)."""

import re

from journey import run, wait_until


def received(j, kind):
    return [r["received"] for r in j.tunnel_records() if isinstance(r.get("received"), dict)
            and r["received"].get("type", r["received"].get("method")) == kind]


def journey(j):
    with j.step("launch"):
        j.start_home()
    token = j.sign_in()
    with j.step("regions"):
        j.press("push button", "No location selected")
        j.find("page tab", "Free")
    with j.step("choose-region"):
        j.press("list item", "Japan")
        # Back on home, whose location button now names the region.
        j.absent("page tab", "Free")
        j.find("push button", "^Japan", exact=False)
        j.find("push button", "Connect")
    with j.step("connect"):
        j.press("push button", "Connect")
        # A connect opens the top sites as a page over home; back on home it reads connected.
        j.find("label", "Top sites", 30)
        j.back()
        j.says("^Connected$", 30)
        j.find("push button", "Disconnect")
    starts = wait_until("the stand-in's record of the start", lambda: received(j, "start"), 10)
    options = starts[-1].get("options", {})
    # The node the app chose from the service's list: one of the farm's listeners.
    assert re.fullmatch(r"127\.0\.0\.[2-9]", options.get("ip", "")), f"start names no farm node: {options}"
    assert int(options.get("port", 0)) >= int(j.stack["DEMO_STACK_NODE_BASE_PORT"]), f"not a farm port: {options}"
    assert options.get("token") == token, f"the start does not carry the signed-in token: {options}"
    with j.step("disconnect"):
        j.press("push button", "Disconnect")
        j.says("^Not connected$", 30)
        j.find("push button", "Connect")
    wait_until("the stand-in's record of the stop", lambda: received(j, "stop"), 10)


run(journey)
