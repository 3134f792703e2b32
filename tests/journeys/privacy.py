"""First launch: the privacy dialog; declining brings it back, agreeing leads home."""

from journey import run, wait_until


def journey(j):
    with j.step("launch"):
        j.launch()
        j.find("dialog", "Privacy Policy")
        j.find("push button", "Agree")
    with j.step("decline"):
        first = j.find("dialog", "Privacy Policy").acc.path
        j.press("push button", "Decline")
        # A decline is not an answer: the dialog closes and is asked again.
        wait_until("the privacy dialog asked again",
                   lambda: any(n.role == "dialog" and n.name == "Privacy Policy" and n.acc.path != first
                               for n in j.nodes()), 15)
        j.find("push button", "Agree")

    with j.step("agree"):
        j.press("push button", "Agree")
        j.absent("dialog", "Privacy Policy")
        j.find("push button", "Connect")
        j.says("^Not connected$")
        # The home was built from the service's configuration.
        assert j.requests("/api/v3/configurations"), "the service saw no configuration request"
    with j.step("relaunch"):
        j.quit()
        j.launch()
        j.find("push button", "Connect")
        assert not any(n.role == "dialog" and n.name == "Privacy Policy" for n in j.nodes()), \
            "the privacy dialog came back after it was agreed to"


run(journey)
