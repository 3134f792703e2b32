"""The routing-mode page: pick a split mode, add a rule, connect: the packet-tunnel
stand-in records the rule the user typed."""


from journey import run, wait_until

RULE = "journey-rule.example"


def journey(j):
    with j.step("launch"):
        j.start_home()
    j.sign_in()
    with j.step("routing-page"):
        j.press("push button", "Menu")
        j.press("push button", "Settings")
        j.press("push button", "Routing mode")
        j.press_if_shown("push button", "Confirm")  # the page's first-visit explanation
        j.find("radio button", "Global")
    with j.step("split-mode"):
        j.press("radio button", "Split: only listed sites")
        wait_until("the split mode checked",
                   lambda: j.find("radio button", "Split: only listed sites").acc.getState().contains(
                       j.atspi.STATE_CHECKED), 10)
        j.press_if_shown("push button", "Confirm")
    with j.step("add-rule"):
        j.type_into("text", "Add a rule", RULE)
        j.press("push button", "Add a rule")
        j.says(RULE)
    with j.step("connect"):
        j.press("push button", "Back")
        j.press("push button", "Back")
        j.press("push button", "No location selected")
        j.press("push button", "Japan")
        j.press("push button", "Connect")
        # A connect opens the top sites as a page over home; back on home it reads connected.
        j.says("^Closes in", 30)
        j.press("push button", "Back")
        j.says("^Connected", 30)
    # "Contains" becomes a pattern around the escaped name in the start's rules.
    starts = wait_until("the start in the stand-in's record", lambda: [
        r["received"] for r in j.tunnel_records() if r.get("received", {}).get("type") == "start"], 15)
    rules = starts[-1].get("options", {}).get("rules", "")
    assert RULE.replace(".", "\\.") in rules, f"the start's rules do not hold the typed rule: {rules!r}"


run(journey)
