#!/bin/sh
# run-unprivileged.sh ARTEFACTS COMMAND...
#
# Runs COMMAND as it is, or, when started as root, as the unprivileged user "nobody":
# Chromium's sandbox refuses to start as root, and the sandbox stays on. Such a run gets a
# private home, keeps its test artefacts there and has them copied into ARTEFACTS (the
# build's test-artefacts folder) when it ends. The command's exit status is kept.
set -eu
artefacts=$1
shift
if [ "$(id -u)" != 0 ]; then
    exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chown nobody "$home"
chmod 0700 "$home"
status=0
HOME="$home" CORVALEN_TEST_ARTEFACTS="$home/artefacts" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@" || status=$?
if [ -d "$home/artefacts" ]; then
    mkdir -p "$artefacts"
    cp -R "$home/artefacts/." "$artefacts/"
fi
exit "$status"
