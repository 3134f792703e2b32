"""Check in; the store: a plan, the coupon SAVE20, checkout by pay link; the pending page;
the demo's pay page marks the order paid; the status page reads success; My plans lists
the order."""

import urllib.request

from journey import run, wait_until


def journey(j):
    with j.step("launch"):
        j.start_home()
    token = j.sign_in()
    with j.step("check-in"):
        j.press("push button", "Check in")
        wait_until("the check-in at the service", lambda: j.requests("/api/v3/user/checkin"), 10)
        j.press_if_shown("push button", "OK", 5)
        assert j.requests("/api/v3/user/get")[-1].get("token") == token, "the check-in signed the user out"
        assert not any(n.name == "Sign in" for n in j.nodes()), "signed out after the check-in"
    with j.step("store"):
        j.press("push button", "Menu")
        j.press("push button", "Plans")
        j.find("label", "Store")
    with j.step("plan"):
        plan = j.find("push button", r"30", exact=False)
        j.press("push button", plan.name)
    with j.step("coupon"):
        j.type_into("text", "#0", "SAVE20")
        j.press("push button", "Apply", exact=False)
        wait_until("the coupon check", lambda: j.requests("/api/v3/coupons/validate"), 10)
        j.says("20")
    with j.step("checkout"):
        j.press("push button", "(?i)check ?out|pay|buy", exact=False)
        j.press_if_shown("push button", "(?i)link", 5)
        link = wait_until("the pay link opened in the browser", j.opened_links, 20)[-1]
        j.says("(?i)pending|waiting|paying", 20)
    with j.step("paid"):
        urllib.request.urlopen(link, timeout=10).read()  # the user pays on the demo's page
        j.says("(?i)success", 40)
    with j.step("my-plans"):
        j.press_if_shown("push button", "OK", 3)
        while j.press_if_shown("push button", "Back", 1):
            pass
        j.press("push button", "Menu")
        j.press("push button", "Account")
        j.press("push button", "My plans", exact=False)
        j.says("(?i)30", 15)


run(journey)
