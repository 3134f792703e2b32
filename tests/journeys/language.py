"""Switch the language to Chinese on the settings page: every text on home, menu and
settings reads Chinese (as the accessibility bus tells it), then back to English."""

import re
import time

from journey import run

# Names that stay as they are in every language.
KEPT = {"Corvalen", "VIP", "SVIP"}


def latin_words(texts):
    return sorted({t for t in texts for w in re.findall(r"[A-Za-z]{3,}", t) if w not in KEPT})


def read_screens(j, menu, settings, back):
    """The texts of home, menu and settings, visited as a user does."""
    seen = {}
    for _ in range(4):  # back to the home, page by page
        if any(n.role == "push button" and n.name == menu for n in j.nodes()):
            break
        j.press("push button", back)
        time.sleep(0.5)
    j.find("push button", menu)
    seen["home"] = j.texts()
    j.screenshot(f"home-{menu}")
    j.press("push button", menu)
    j.find("push button", settings)
    seen["menu"] = j.texts()
    j.screenshot(f"menu-{menu}")
    j.press("push button", settings)
    j.find("label", settings)
    seen["settings"] = j.texts()
    return seen


def journey(j):
    with j.step("launch"):
        j.start_home()
    with j.step("language-page"):
        j.press("push button", "Menu")
        j.press("push button", "Settings")
        # The settings row says its value too: "Language, English".
        j.press("push button", "^Language, ", exact=False)
    with j.step("chinese"):
        j.press("push button", "简体中文", exact=False)
        j.find("label", "语言", 20)
        j.press("push button", "返回")
        j.find("label", "设置")
    with j.step("read-chinese"):
        seen = read_screens(j, "菜单", "设置", "返回")
        left = {screen: latin_words(texts) for screen, texts in seen.items() if latin_words(texts)}
        assert not left, f"English left after the switch to Chinese: {left}"
    with j.step("english-again"):
        j.press("push button", "^语言, ", exact=False)
        j.press("push button", "English")
        j.find("label", "Language", 20)
        j.press("push button", "Back")
        j.find("label", "Settings")
    with j.step("read-english"):
        seen = read_screens(j, "Menu", "Settings", "Back")
        assert any(t == "Not connected" for t in seen["home"]), f"home is not English again: {seen['home']}"
    sent = {r.get("path") for r in j.requests()}
    assert "/api/v3/translations" in sent, "the service was never asked for the texts"


run(journey)
