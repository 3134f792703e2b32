"""The guest trial from the connect button: a guest record from the service, then a
connection with its token (the packet-tunnel stand-in records it); with `refused`, the
service refuses the trial ("over limit guest") and the app says so."""

import sys

from journey import run, wait_until

REFUSED = "refused" in sys.argv[1:]


def journey(j):
    with j.step("launch"):
        j.start_home()
        if not REFUSED:
            j.press("push button", "No location selected")
            j.press("list item", "Japan")
            j.absent("page tab", "Free")
    with j.step("offer"):
        j.press("push button", "Connect")
        j.find("push button", "Try as a guest")
    with j.step("try-guest"):
        j.press("push button", "Try as a guest")
        if REFUSED:
            j.says("already used its guest trial", 20)
        else:
            # The connection opens the top sites over home (they would close by themselves
            # only after their 30 s countdown); back on home it reads connected.
            j.find("label", "Top sites", 40)
            j.back()
            j.says("^Connected", 30)
    asked = j.requests("/api/v3/guest/get")
    assert asked, "the service saw no guest request"
    if REFUSED:
        starts = [r for r in j.tunnel_records() if r.get("received", {}).get("type") == "start"]
        assert not starts, f"a refused guest still started the tunnel: {starts}"
        return
    starts = wait_until("the guest's start in the stand-in's record", lambda: [
        r["received"] for r in j.tunnel_records() if r.get("received", {}).get("type") == "start"], 10)
    token = starts[-1].get("options", {}).get("token")
    later = [r.get("token") for r in j.requests() if r.get("token")]
    assert token and token in later, f"the start's token {token!r} is not the guest's the service handed out"


run(journey, service_options=("--guest=over limit guest",) if REFUSED else ())
