#!/usr/bin/env python3
"""Fails when a test of the build would meet the session it is run from: every test's
environment changes must begin with the isolation cmake/CorvalenTests.cmake gives
(corvalen_add_test does; a folder adding a test otherwise calls corvalen_isolate_tests).
  check-isolation.py CTEST BUILD_DIR"""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = json.loads(subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                                    check=True, capture_output=True, text=True).stdout)
needed = ("DBUS_SESSION_BUS_ADDRESS=set:unix:path=/nonexistent/", "XDG_RUNTIME_DIR=unset:",
          "DISPLAY=unset:", "LANG=set:")
missing = []
for test in listing["tests"]:
    changes = next((p["value"] for p in test.get("properties", [])
                    if p["name"] == "ENVIRONMENT_MODIFICATION"), [])
    if not all(any(change.startswith(n) for change in changes) for n in needed):
        missing.append(test["name"])
for name in missing:
    print(f"{name}: not isolated from the caller's session (corvalen_isolate_tests)")
print(f"{len(listing['tests']) - len(missing)} of {len(listing['tests'])} tests isolated")
sys.exit(1 if missing else 0)
