"""The routing-mode page: pick a split mode, add a rule, connect: the packet-tunnel
stand-in records the rule the user typed."""

import re

from journey import run, wait_until

RULE = "journey-rule.example"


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
        j.press("push button", "Routing mode")
        j.find("radio button", "Global")
    with j.step("split-mode"):
        split = j.find("radio button", "Split: only listed sites")
        changed = not split.acc.getState().contains(j.atspi.STATE_CHECKED)
        j.press("radio button", "Split: only listed sites")
        wait_until("the split mode checked",
                   lambda: j.find("radio button", "Split: only listed sites").acc.getState().contains(
                       j.atspi.STATE_CHECKED), 10)
        if changed:  # a change of mode is explained once, in a dialog
            j.press_if_shown("push button", "Confirm", 10)
    with j.step("add-rule"):
        add_rule(j, RULE)
    with j.step("connect"):
        j.back()  # to the settings
        j.back()  # to home
        j.press("push button", "No location selected")
        j.press("push button", "Japan")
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
