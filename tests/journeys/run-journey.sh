#!/usr/bin/env bash
# Runs one journey (tests/journeys/NAME.py) in network and process namespaces of its own: the
# demo set-up's fixed ports (the node farm's) never meet another journey's, and whatever the
# journey started (down to the accessibility bus's own daemon) ends with it.
#   run-journey.sh NAME [BUILD_DIR [ARGUMENT...]]   (the arguments go to the journey)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=$1
export CORVALEN_BUILD_DIR="${2:-$here/../../build/ci}"
shift $(($# < 2 ? $# : 2))
inner="ip link set lo up && exec /usr/bin/python3 -B '$here/$name.py' $*"
if [ "${JOURNEY_IN_NAMESPACE:-}" != 1 ]; then
    export JOURNEY_IN_NAMESPACE=1
    # Root (as in CI) makes a namespace outright; anyone else through a user namespace.
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net --pid --mount-proc --fork --kill-child -- bash -c "$inner"
    fi
    exec unshare --map-root-user --net --pid --mount-proc --fork --kill-child -- bash -c "$inner"
fi
exec bash -c "$inner"
