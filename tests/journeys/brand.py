"""Switch to the second brand and back (an administrator's diagnostics): the navigation bar
follows at once, without a restart."""

from journey import run, wait_until

ADMIN, PASSWORD = "site_admin", "admin-pass-1"


def switch_to(j, key, from_home):
    """The administrator's switch: About, the app key field, Switch."""
    if from_home:
        j.press("push button", "Menu")
    j.press("push button", "About")
    j.type_into("text", "App key", key)
    j.press("push button", "Switch")


def journey(j):
    with j.step("launch"):
        j.start_home()
    j.sign_in(ADMIN, PASSWORD)
    with j.step("second-brand"):
        switch_to(j, "ruvo", True)
        j.press_if_shown("push button", "OK", 20)
        bar = wait_until("the second brand's navigation bar", lambda: [
            n for n in j.nodes() if n.role == "page tab list" and n.acc.childCount > 1], 30)
        print("navigation bar:", [bar[0].acc.getChildAtIndex(i).name for i in range(bar[0].acc.childCount)])
    with j.step("back"):
        tabs = bar[0].acc
        names = [tabs.getChildAtIndex(i).name for i in range(tabs.childCount)]
        assert all(names), f"a navigation cell has no name: {names}"
        # The second brand reaches About through its account cell.
        assert "Account" in names, f"no account cell in the navigation bar: {names}"
        tabs.getChildAtIndex(names.index("Account")).queryAction().doAction(0)
        switch_to(j, "corvalen", False)
        j.press_if_shown("push button", "OK", 20)
        wait_until("the navigation bar gone", lambda: not [
            n for n in j.nodes() if n.role == "page tab list" and n.acc.childCount > 1], 30)
        j.find("push button", "Menu")


run(journey)
