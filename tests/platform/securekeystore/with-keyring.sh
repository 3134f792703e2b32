#!/bin/sh
# Runs a command on a private session bus that has a GNOME Keyring of its own, unlocked, in
# a throw-away home, so that tests reach a real Secret Service and never the user's own.
set -eu
if [ -z "${CORVALEN_PRIVATE_BUS:-}" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -m 700 "$home/run"
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" CORVALEN_PRIVATE_BUS=1
    unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit $status
fi
printf 'test-only' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
trap 'kill $keyring 2>/dev/null || true; wait $keyring 2>/dev/null || true' EXIT
if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "with-keyring: the keyring did not come up on the private bus" >&2
    exit 1
fi
status=0
"$@" || status=$?
exit $status
