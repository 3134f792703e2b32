#!/bin/sh
# Runs a command on a private session bus (one that starts nothing by itself) that has a
# GNOME Keyring of its own in a throw-away home, so that tests reach a real Secret Service
# and never the user's own.
#   with-keyring.sh [--no-login | --bus-only] COMMAND...
# By default the keyring's "login" collection is made and unlocked (a desktop that unlocked
# it at log-in). With --no-login the daemon runs without one, as on a desktop without the
# log-in unlock: the Secret Service answers, but nothing can be stored in it. With
# --bus-only no keyring runs: the command starts and stops its own (KeyringDaemon). The
# command finds CORVALEN_KEYRING_MODE ("login", "none" or "own").
set -eu
if [ -z "${CORVALEN_PRIVATE_BUS:-}" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -m 700 "$home/run"
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" CORVALEN_PRIVATE_BUS=1
    unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_KEYRING_CONTROL
    status=0
    "$(dirname "$0")/../../support/with-private-bus.sh" "$0" "$@" || status=$?
    exit $status
fi
export CORVALEN_KEYRING_MODE=login
if [ "${1:-}" = "--bus-only" ]; then
    shift
    export CORVALEN_KEYRING_MODE=own
    status=0
    "$@" || status=$?
    exit $status
elif [ "${1:-}" = "--no-login" ]; then
    shift
    CORVALEN_KEYRING_MODE=none
    gnome-keyring-daemon --foreground --components=secrets >/dev/null &
else
    printf 'test-only' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
fi
keyring=$!
trap 'kill $keyring 2>/dev/null || true; wait $keyring 2>/dev/null || true' EXIT
if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "with-keyring: the keyring did not come up on the private bus" >&2
    exit 1
fi
status=0
"$@" || status=$?
exit $status
