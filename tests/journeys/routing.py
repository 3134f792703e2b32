"""The routing-mode page: pick a split mode, add a rule, connect: the packet-tunnel
stand-in records the rule the user typed."""

import re

from journey import run, wait_until

RULE = "journey-rule.example"
MODES = ("Global", "Split: only listed sites", "Split: bypass listed sites")
SPLIT_MODES = MODES[1:]


def checked_modes(j):
    """The routing modes whose choice reads as checked."""
    return [n.name for n in j.screen() if n.role == "radio button" and n.name in MODES
            and n.acc.getState().contains(j.atspi.STATE_CHECKED)]


def add_rule(j, rule):
    """Types the rule and adds it. The page now and then rebuilds its content while it is
    open, and a rebuild drops a rule being typed (the field and its Add are replaced): a
    user sees the empty field and types again, and so does the journey, saying so."""
    shown = re.escape(rule)
    for _ in range(3):
        field = j.type_into("text", "Add a rule", rule)
        j.press("push button", "Add a rule")
        outcome = wait_until("the rule added, or the page rebuilt under it", lambda: (
            "added" if any(re.search(shown, t) for t in j.texts()) else
            "rebuilt" if not j.showing(field) else None), 15)
        if outcome == "added":
            return
        print(f"the routing page was rebuilt while {rule!r} was typed and added ({j.screenshot('rule-lost')}); "
              "typing it again", flush=True)
    raise AssertionError(f"the routing page lost {rule!r} at each of three tries")


def journey(j):
    with j.step("launch"):
        j.start_home()
    j.sign_in()
    with j.step("routing-page"):
        j.press("push button", "Menu")
        j.press("push button", "Settings")
        # The settings row says its value too: the plain split scope of a fresh install.
        j.press("push button", "^Routing mode, Split$", exact=False)
        j.find("radio button", "Global")
    with j.step("split-mode"):
        # The service's default makes a fresh install split without a filter: no listed mode
        # is the one in force, and the rules section names the plain split scope.
        assert checked_modes(j) == [], f"a listed mode reads as chosen: {checked_modes(j)}"
        j.find("label", "Split")
        # Picking a listed split mode is a change of mode, which is explained in a dialog
        # (the first few times) that the user confirms.
        pick = SPLIT_MODES[0]
        j.press("radio button", pick)
        j.press("push button", "Confirm", 20)
        wait_until(f"{pick!r} checked", lambda: checked_modes(j) == [pick], 10)
    with j.step("add-rule"):
        add_rule(j, RULE)
    with j.step("connect"):
        j.back()  # to the settings
        j.back()  # to home
        j.press("push button", "No location selected")
        j.press("list item", "Japan")
        j.absent("page tab", "Free")
        j.press("push button", "Connect")
        # A connect opens the top sites as a page over home; back on home it reads connected.
        j.find("label", "Top sites", 30)
        j.back()
        j.says("^Connected", 30)
    # "Contains" becomes a pattern around the escaped name in the start's rules.
    starts = wait_until("the start in the stand-in's record", lambda: [
        r["received"] for r in j.tunnel_records() if r.get("received", {}).get("type") == "start"], 15)
    rules = starts[-1].get("options", {}).get("rules", "")
    assert RULE.replace(".", "\\.") in rules, f"the start's rules do not hold the typed rule: {rules!r}"


run(journey)
