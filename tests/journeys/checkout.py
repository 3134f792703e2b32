"""Check in; the store: a plan, the coupon SAVE20, checkout by pay link; the pending page;
the demo's pay page marks the order paid; the status page reads success; My plans lists
the order."""

import re
import time
import urllib.request

from journey import run, wait_until


def journey(j):
    with j.step("launch"):
        j.start_home()
    token = j.sign_in()
    with j.step("check-in"):
        j.press("push button", "Check in")
        wait_until("the check-in at the service", lambda: j.requests("/api/v3/user/checkin"), 10)
        j.find("dialog", "Checked in")
        j.press("push button", "OK")
        j.absent("dialog", "Checked in")
        assert j.requests("/api/v3/user/get")[-1].get("token") == token, "the check-in signed the user out"
        assert not any(n.name == "Sign in" for n in j.nodes()), "signed out after the check-in"
    with j.step("store"):
        j.press("push button", "Menu")
        j.press("push button", "Plans")
        j.find("label", "Store")
    with j.step("plan"):
        card = j.press("push button", r"Regular · 90 days", exact=False)
        price = float(re.search(r"¥([0-9.]+)", card.name).group(1))
        j.find("label", f"¥{price:g}")  # the total is the plan's price
    with j.step("coupon"):
        j.press("push button", "Apply a coupon")
        j.type_into("text", "Coupon code", "SAVE20")
        j.press("push button", "Apply")
        wait_until("the coupon check", lambda: j.requests("/api/v3/coupons/validate"), 10)
        j.find("label", f"¥{price - 20:g}")  # SAVE20 takes ¥20 off
    with j.step("checkout"):
        j.press("push button", "Checkout")
        j.find("dialog", "Payment method")
        # The methods are one radio group.
        j.press("radio button", "Credit card")
        j.press("push button", "Pay")
        link = wait_until("the pay link opened in the browser", j.opened_links, 20)[-1]
        j.says("(?i)pending|waiting|paying", 20)
    with j.step("paid"):
        urllib.request.urlopen(link, timeout=10).read()  # the user pays on the demo's page
        j.says("(?i)success", 40)
    with j.step("my-plans"):
        j.press("push button", "Go to my plans")
        j.find("label", "My plans")
        j.find("label", "Regular · 90 days")  # the order just paid
        j.find("label", time.strftime("%Y/%m/%d", time.localtime()), exact=True)
    assert j.requests("/api/v3/pay"), "the service saw no checkout"
    assert j.requests("/api/v3/coupons/validate"), "the service saw no coupon check"


run(journey)
