"""A demo password account typed into the login page stays signed in after a quit and a
relaunch, with the secrets in the encrypted file store (no Secret Service on the bus) or
in the desktop's keyring (`keyring`: an unlocked login collection)."""

import glob
import os
import subprocess
import sys

from journey import run, wait_until

KEYRING = "keyring" in sys.argv[1:]
ACCOUNT, PASSWORD = "alice@example.com", "alice-pass-1"


def keyring_items(j):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                          "/org/freedesktop/secrets/collection/login", "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Items"],
                         env=j.env, capture_output=True, text=True, timeout=10).stdout
    return out.count("/org/freedesktop/secrets/collection/login/")


def store_files(j):
    return glob.glob(os.path.join(j.env["XDG_DATA_HOME"], "Corvalen", "securestore", "*"))


def journey(j):
    with j.step("launch"):
        j.start_home()
    token = j.sign_in(ACCOUNT, PASSWORD)
    with j.step("stored"):
        if KEYRING:
            wait_until("the sign-in in the keyring", lambda: keyring_items(j) > 0, 10)
        else:
            wait_until("the sign-in in the file store", lambda: store_files(j), 10)
    with j.step("quit"):
        j.quit()
        before = len(j.requests())
    with j.step("relaunch"):
        j.launch()
        j.says("^Time left .*days", 20)
        assert not any(n.name == "Sign in" for n in j.nodes()), "signed out after a relaunch"
        sent = [r.get("token") for r in j.requests()[before:] if r.get("path") == "/api/v3/user/get"]
        assert sent and sent[0] == token, f"the relaunch sent {sent[:1]} to user/get, not the stored token"
        if not KEYRING:
            assert store_files(j), "the file store lost the sign-in"


run(journey, keyring=KEYRING)
